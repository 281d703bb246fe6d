/*
 * Owns the whole desktop program and wires it up in three phases. The constructor fills in the
 * default clock and dialog host and builds the desktop on that host. Start loads the installation
 * and creates every window, linking them through callbacks handed to the main window and the
 * desktop. Close runs the shutdown path once, and the destructor clears the desktop's references
 * to windows, chats and browsers before destroying those objects.
 */
#include "ui/KVNetApp.h"

#include <QApplication>

#include <csignal>

#include "core/HubDiscovery.h"
#include "core/uFileSharing.h"
#include "core/uPopRunHost.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/SignalWatch.h"
#include "ui/ChatWindows.h"
#include "ui/ConnectionWizard.h"
#include "ui/DialogHost.h"
#include "ui/DialogHostBoxes.h"
#include "ui/FileBrowsers.h"
#include "ui/PeerListModel.h"
#include "ui/QtDesktop.h"
#include "ui/QtEventLoop.h"
#include "ui/TfAccess.h"
#include "ui/TfIPConnect.h"
#include "ui/TfMain.h"
#include "ui/TfPrefer.h"
#include "ui/TfSignOut.h"
#include "ui/TfTask.h"
#include "ui/uAbout.h"
#include "ui/uAlert.h"

namespace kvui {

KVNetApp::KVNetApp(KVNetAppOptions options)
    : options_(std::move(options)), loop_(std::make_unique<QtEventLoop>()) {
    // An injected clock or host is borrowed; only the defaults made here are owned, and options_
    // then points at one or the other.
    if (!options_.clock) {
        ownClock_ = std::make_unique<kv::SystemClock>();
        options_.clock = ownClock_.get();
    }
    if (!options_.dialogs) {
        ownDialogs_ = std::make_unique<QtDialogHost>();
        options_.dialogs = ownDialogs_.get();
    }
    if (options_.shippedFolder.empty()) options_.shippedFolder = kv::ShippedFilesFolder();
    // Both are built on the host chosen above, so the settings windows' boxes and the desktop's
    // boxes reach the same recorder in tests.
    boxes_ = std::make_unique<DialogHostBoxes>(*options_.dialogs);
    desktop_ = std::make_unique<QtDesktop>(*options_.dialogs, kv::AddSlash(options_.shippedFolder));
}

KVNetApp::~KVNetApp() {
    // Runs Close only after a successful Start; Close returns at once when the program has already
    // closed.
    if (started_) Close();
    // The signal watch goes first, so no signal callback can reach the objects destroyed below.
    signals_.reset();
    // The windows go before the installation they observe.
    desktop_->SetWindows({});
    desktop_->SetChatSink(nullptr);
    chats_.reset();
    task_.reset();
    desktop_->SetBrowsers(nullptr);
    browsers_.reset();
    access_.reset();
    about_.reset();
    prefer_.reset();
    alert_.reset();
    signOut_.reset();
    ipConnect_.reset();
    wizard_.reset();
    main_.reset();
    hub_.reset();
    mail_.reset();
    files_.reset();
    // The installation goes last, after the windows, file sharing, mail and hub made from it.
    inst_.reset();
}

bool KVNetApp::Start() {
    // The main window first, so that its log records the start-up.
    main_ = std::make_unique<TfMain>(*desktop_);
    inst_ = std::make_unique<kv::Installation>(*loop_, *options_.clock, *desktop_,
                                               options_.programFolder, options_.installation);
    // On failure started_ stays false, so neither Close nor the destructor runs the close path for
    // an installation that never loaded.
    if (!inst_->Load()) {
        desktop_->ErrorBox("Damaged encryption module!");
        return false;
    }
    files_ = std::make_unique<kv::FileSharing>(*inst_);
    mail_ = std::make_unique<kv::InstallationMail>(*inst_);  // ConnectionMethod 0: mailbox
    hub_ = std::make_unique<kv::HubDiscovery>(*inst_);       // ConnectionMethod 1: web hub
    main_->Attach(*inst_, files_.get());
    // The main window's close handler runs the same once-only Close as the destructor.
    main_->SetCloseHandler([this] { Close(); });

    // The other windows, in the program's order.
    wizard_ = std::make_unique<ConnectionWizard>(*inst_, *boxes_);
    ipConnect_ = std::make_unique<TfIPConnect>(*boxes_, main_.get());
    signOut_ = std::make_unique<TfSignOut>(main_.get());
    DesktopWindows windows;
    windows.runConnectionWizard = [this] { return wizard_->Run(main_.get()); };
    windows.applyConnectionWizard = [this] {
        wizard_->Apply();
        main_->ControllerViewChanged(inst_->Controller().View());  // the key icon
    };
    windows.showSignOut = [this](bool visible) { signOut_->ShowSignOut(visible); };
    windows.signOutVisible = [this] { return signOut_->SignOutVisible(); };
    windows.signOutSkipped = [this] { return signOut_->SignOutSkipped(); };
    windows.chooseAddress = [this](const std::vector<std::string>& candidates) {
        return ipConnect_->ChooseAddress(candidates);
    };
    desktop_->SetWindows(std::move(windows));

    alert_ = std::make_unique<TfAlert>(main_.get());
    main_->SetAlertComposer([this]() -> std::optional<std::string> {
        // Prepared and centred on every call, so each alert starts from Prepare's state.
        alert_->Prepare();
        CentreOnScreen(alert_.get());
        desktop_->Dialogs().Exec(*alert_);
        return alert_->Message();
    });
    prefer_ = std::make_unique<TfPrefer>(*inst_, *boxes_, QString(), main_.get());
    main_->SetPreferences([this] { prefer_->Run(main_.get()); });
    about_ = std::make_unique<TfAbout>(main_.get());
    main_->SetAboutBox([this] {
        CentreOnScreen(about_.get());
        desktop_->Dialogs().Exec(*about_);
    });
    access_ = std::make_unique<TfAccess>(
        inst_->Rights(), *boxes_, [this] { return inst_->GetSettings().HidePswd; }, main_.get());
    main_->SetAccessRights([this] { access_->Run(main_.get()); });
    task_ = std::make_unique<TfTask>(*inst_, files_->Tasks());
    main_->SetTaskWindow([this] { task_->ShowTasks(); });
    ChatContext chat;
    chat.dialogs = options_.dialogs;
    chat.myName = [this] { return inst_->GetSettings().MyName; };
    chat.configPath = inst_->ConfigPath();
    chat.archiveFolder = inst_->ProgramFolder() + "Chat Archive/";
    chat.files = files_.get();
    chat.openFile = options_.openFile;
    chats_ = std::make_unique<ChatWindows>(std::move(chat));
    desktop_->SetChatSink(chats_.get());
    // A session's chat window goes with the session.
    QObject::connect(&main_->Model(), &PeerListModel::peerDeleted, main_.get(),
                     [this](kv::TPeer* peer) {
                         // Guarded because the destructor resets chats_ before main_, so a peer
                         // deleted in between finds it null.
                         if (chats_) chats_->Release(peer);
                     });

    // The file browsers: made by the sessions' browse grants, gone with their sessions.
    FileBrowserContext browsing;
    browsing.dialogs = options_.dialogs;
    browsing.transfers = &files_->Service();
    browsing.configPath = inst_->ConfigPath();
    browsing.clock = options_.clock;
    browsing.seconds = [this] { return inst_->Seconds(); };
    browsers_ = std::make_unique<FileBrowsers>(std::move(browsing));
    desktop_->SetBrowsers(browsers_.get());
    // A second handler on the same signal; with main_ as the context object, both connections end
    // when the main window is destroyed.
    QObject::connect(&main_->Model(), &PeerListModel::peerDeleted, main_.get(),
                     [this](kv::TPeer* peer) { browsers_->Release(*peer); });

    if (options_.watchSignals) {
        // A first SIGINT or SIGTERM posts a close of the main window; once Close has run, a
        // further one only skips the sign-out wait.
        signals_ = std::make_unique<kv::SignalWatch>(*loop_, [this](int) {
            if (closed_) {
                desktop_->SkipSignOut();  // a second request does not wait for the sign-out
                return;
            }
            // Out of the signal watch's callback: the sign-out wait runs the loop itself.
            loop_->Post([this] { main_->close(); });
        });
        if (!signals_->Ok()) desktop_->LogError("Cannot watch SIGINT and SIGTERM");
    }

    // Marked started before showing, which lets Close and the destructor run the close path from
    // here on.
    started_ = true;
    if (options_.minimized) {
        main_->showMinimized();
    } else {
        main_->show();
        // Tasks of the last run that wait again are shown as any task added.
        if (files_->Tasks().Count() > 0) task_->ShowTasks();
    }
    // The main timer starts when the main window is first shown.
    inst_->Start();
    return true;
}

int KVNetApp::Run() {
    // Blocks in Qt's event loop; its return value is the program's exit code.
    return QApplication::exec();
}

void KVNetApp::Close() {
    if (closed_ || !started_) return;
    // Marked closed before the installation closes, so a re-entry while the sign-out wait runs the
    // loop returns at once.
    closed_ = true;
    inst_->Close();
    // Both saves are attempted even when the first fails, and one box reports either failure.
    const bool layout = main_->WriteLayout();
    const bool settings = inst_->SaveAtShutdown();
    if (!layout || !settings)
        desktop_->ErrorBox("Cannot save the settings to " + inst_->ConfigPath());
}

}  // namespace kvui
