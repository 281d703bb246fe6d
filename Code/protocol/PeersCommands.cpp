// TPeer's dispatcher and command handlers: handshake and login, chat and alerts, the rights
// checks and denials of the file commands.
#include <exception>
#include <random>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "protocol/KVBlowfish.h"
#include "protocol/PeerEvents.h"
#include "protocol/Peers.h"
#include "protocol/PeersExtensions.h"
#include "protocol/PeersLogin.h"
#include "protocol/RightsLookup.h"

namespace kv {

namespace {

// 16 decimal digits: decimal forms of uniform numbers 0..999999998 appended until the text is
// longer than 15 characters, cut to 16.
std::string MakeChallenge() {
    std::random_device source;
    std::uniform_int_distribution<std::uint32_t> below(0, 999999998);
    std::string text;
    while (text.size() <= 15) text += std::to_string(below(source));
    text.resize(16);
    return text;
}

// Encrypts text in place with a mode-0 context keyed by the password; false when the unit
// refuses (empty or over-long password, length not a multiple of 8).
bool EncryptWithPassword(std::string& text, const std::string& password) {
    try {
        blowfish::Key key(password);
        if (!key) return false;
        key.EncryptInPlace(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool TPeer::Granted(int rightIndex) const {
    return host_.Rights().IsRightGranted(name_, loggedIn_, rightIndex);
}

void TPeer::Warn(const std::string& text) {
    host_.Events().SysWarningBox(text, DisplayName());
}

void TPeer::Log(const std::string& text) {
    host_.Events().LogEvent(text);
}

void TPeer::HandleFileCommand(std::uint16_t code, std::string_view data) {
    if (FileCommandHandler* files = host_.Files()) files->HandleFileCommand(*this, code, data);
}

void TPeer::Dispatch(std::uint16_t code, std::string_view data) {
    FieldReader r(data);
    // A request for a file operation: the reply when the right is missing, else the service.
    auto request = [&](int rightIndex, std::uint16_t denial) {
        if (!Granted(rightIndex)) {
            PostBlock(denial, EmptyText());
            return;
        }
        HandleFileCommand(code, data);
    };
    // A denial of ours that the user sees; the service may refresh its view afterwards.
    const AliveGuard::Token alive = alive_.Watch();
    auto denied = [&](const char* text) {
        Warn(text);
        if (alive.Alive()) HandleFileCommand(code, data);
    };

    switch (code) {
        case cmd::Info:
            OnInfo(r);
            break;
        case cmd::Acknowledge:
            unacknowledged_ = 0;
            break;
        case cmd::ErrorText:
            // The transfer service learns of a failed upload before the box is shown.
            HandleFileCommand(code, data);
            if (alive.Alive()) host_.Events().SysErrorBox(r.Text(), "Error at " + DisplayName());
            break;
        case cmd::Challenge:
            OnChallenge(r);
            break;
        case cmd::Login:
            OnLogin(r);
            break;
        case cmd::HaveNodeList:
            OnHaveNodeList(r);
            break;

        case cmd::Alert:
            OnAlert(r);
            break;
        case cmd::DenyAlert:
            Warn("Alert messages are not permitted");
            break;
        case cmd::WantChat:
            OnWantChat();
            break;
        case cmd::DenyChat:
            Warn("Chat sessions are not permitted");
            break;
        case cmd::AbleChat:
            OnAbleChat();
            break;
        case cmd::ChatLine:
            if (chatOpen_) host_.Events().ChatLine(*this, r.Text());
            break;
        case cmd::ChatDraft:
            if (chatOpen_) host_.Events().ChatDraft(*this, r.Text());
            break;

        case cmd::WantList:
            PostBlock(Granted(right::Browse) ? cmd::AbleList : cmd::DenyList, EmptyText());
            break;
        case cmd::DenyList:
            Warn("File browsing is not permitted");
            break;
        case cmd::AbleList:
            browserOpen_ = true;
            host_.Events().BrowsingAccepted(*this);
            break;
        case cmd::GiveFolderList:
        case cmd::GiveFileList:
        case cmd::GiveFileSet:
            // Listing needs the browse right too: a peer may send these requests without
            // having asked to browse first. Without a file service nothing is answered.
            if (host_.Files()) request(right::Browse, cmd::DenyList);
            break;
        case cmd::FolderList:
        case cmd::FileList:
        case cmd::FileSet:
            HandleFileCommand(code, data);
            break;

        case cmd::WantUpload:
            Log("WantUpload:");
            PostBlock(Granted(right::Upload) ? cmd::AbleUpload : cmd::DenyUpload, EmptyText());
            break;
        case cmd::GiveFileHead:
        case ext::ResumeDownload: {
            // A download asked from a part the requester holds (resume) is served the same
            // way. Served only while connected and with the peer's slot free; otherwise
            // ignored.
            if (code == ext::ResumeDownload && !Agreed(ext::Resume)) break;
            if (!connection_ || !connection_->IsConnected() || peerTransfer) break;
            const std::string path = r.Text();
            if (!Granted(right::Download)) {
                PostBlock(cmd::DenyDownload, EmptyText());
                Log("GiveFileHead: Deny Download:" + path);
                break;
            }
            HandleFileCommand(code, data);
            break;
        }
        case cmd::HaveFileHeadByHim: {
            const std::string name = r.Text();
            r.Int();  // size
            r.Int();  // time
            r.Int();  // attributes
            const std::string folder = r.Text();
            Log("HaveFileHeadByHim: " + folder + name);
            if (!Granted(right::Upload)) {
                PostBlock(cmd::DenyUpload, EmptyText());
                Log("HaveFileHeadByHim: DenyUpload" + name);
                break;
            }
            HandleFileCommand(code, data);
            break;
        }
        case cmd::DenyUpload:
        case cmd::AbleUpload:
        case cmd::DenyDownload:
        case cmd::HaveFileHeadByMe:
        case cmd::FileHeadTaken:
        case cmd::FileBodyByHim:
        case cmd::FileBodyByMe:
        case cmd::FileTailByHim:
        case cmd::FileTailByMe:
        case cmd::FolderMade:
        case cmd::FileMade:
        case cmd::FileStopByHim:
        case cmd::FileStopByMe:
            HandleFileCommand(code, data);
            break;

        case cmd::DeleteFiles:
            request(right::Delete, cmd::DenyDelete);
            break;
        case cmd::DenyDelete:
            denied("File deletion is not permitted");
            break;
        case cmd::RenameFile:
            request(right::Rename, cmd::DenyRename);
            break;
        case cmd::DenyRename:
            denied("File renaming is not permitted");
            break;
        case cmd::MakeFolder:
            request(right::NewFolder, cmd::DenyMakeFolder);
            break;
        case cmd::DenyMakeFolder:
            denied("Folder creation is not permitted");
            break;
        case cmd::MakeFile:
            request(right::NewFile, cmd::DenyMakeFile);
            break;
        case cmd::DenyMakeFile:
            denied("File creation is not permitted");
            break;

        // Extensions between peers of this program (PeersExtensions.cpp).
        case ext::ExtensionOffer:
            OnExtensionOffer(data);
            break;
        case ext::ExtensionAgree:
            OnExtensionAgree(data);
            break;
        case ext::UploadReceipt:
            if (Agreed(ext::UploadReceipts)) HandleFileCommand(code, data);
            break;
        case ext::DownloadFrom:
        case ext::PartHeld:
        case ext::UploadFrom:
            if (Agreed(ext::Resume)) HandleFileCommand(code, data);
            break;

        default:
            break;  // unknown codes are ignored
    }
}

// ---- Handshake and login ----

void TPeer::OnInfo(FieldReader& r) {
    const AliveGuard::Token alive = alive_.Watch();
    name_ = r.Text();
    port_ = r.Text();
    host_.PeerIdentified(*this);
    if (!alive.Alive()) return;
    host_.RemoveDuplicates(*this);
    if (!alive.Alive()) return;
    host_.RefreshPeerRow(*this);
    if (!alive.Alive()) return;

    loggedIn_ = false;
    if (host_.Rights().HisPswdOf(name_).empty()) {
        // No password asked: trusted by name (without an entry the default rights apply).
        loggedIn_ = true;
        return;
    }
    challenge_ = MakeChallenge();
    PostBlock(cmd::Challenge, TextData(challenge_));
}

void TPeer::OnChallenge(FieldReader& r) {
    Log("GiveLogin");
    const std::string password = host_.Rights().MyPswdOf(name_);
    if (password.empty()) return;
    std::string answer = r.Text();
    if (!EncryptWithPassword(answer, password)) answer.clear();
    PostBlock(cmd::Login, TextData(answer));
}

void TPeer::OnLogin(FieldReader& r) {
    Log("HaveLogin");
    const std::string password = host_.Rights().HisPswdOf(name_);
    if (password.empty()) return;
    const std::string answer = r.Text();
    if (answer.empty()) return;
    // Failed logins from this address make the next ones wait: one that comes too early
    // fails without being checked.
    LoginThrottle* throttle = host_.Logins();
    const std::int64_t now = host_.GetClock().TickMs();
    if (throttle) {
        const LoginThrottle::Verdict verdict = throttle->Judge(address_, now);
        if (verdict != LoginThrottle::Verdict::Check) {
            loggedIn_ = false;
            if (verdict == LoginThrottle::Verdict::Refuse)
                Log("Unsuccessful Login: too many failed logins from " + address_ +
                    ", the next is checked in " +
                    std::to_string((throttle->CheckedFromMs(address_) - now + 999) / 1000) + " s");
            return;
        }
    }
    // The stored challenge is encrypted in place: a second Login compares against the
    // encrypted text and fails.
    if (!EncryptWithPassword(challenge_, password)) challenge_ = "ERROR";
    loggedIn_ = challenge_ == answer;
    Log(loggedIn_ ? "Successful Login" : "Unsuccessful Login");
    if (throttle) {
        if (loggedIn_)
            throttle->Succeeded(address_);
        else
            throttle->Failed(address_, now);
    }
}

void TPeer::OnHaveNodeList(FieldReader& r) {
    if (!host_.SignedIn()) return;
    Log("Have node list");
    host_.MergeNodeList(SplitLines(r.Text()));
}

// ---- Chat and alerts ----

void TPeer::OnAlert(FieldReader& r) {
    Log("HaveAlert");
    const std::string message = r.Text();
    if (!Granted(right::Alert)) {
        PostBlock(cmd::DenyAlert, EmptyText());
        return;
    }
    host_.Events().SysWarningBox(message, DisplayName() + " says");
}

void TPeer::OpenChat() {
    const AliveGuard::Token alive = alive_.Watch();
    chatOpen_ = true;
    host_.Events().ChatOpened(*this);
    if (!alive.Alive()) return;
    host_.PlayEventSound("StartChat.wav");
}

void TPeer::OnWantChat() {
    Log("WantChat");
    if (!Granted(right::Chat)) {
        PostBlock(cmd::DenyChat, EmptyText());
        return;
    }
    PostBlock(cmd::AbleChat, EmptyText());
    OpenChat();
}

void TPeer::OnAbleChat() {
    Log("AbleChat");
    OpenChat();
}

}  // namespace kv
