// The access-rights store and "kvnet.usr".
#include "core/uAccess.h"

#include <algorithm>
#include <random>

#include "core/Desktop.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "protocol/ForAll.h"

namespace kv {

namespace {

// One section of the file: its name and its own lines (header included), so that every
// section is read from its own keys even when a hand-edited file repeats a name.
struct RawSection {
    // The trimmed text between '[' and the first ']'.
    std::string name;
    // The header line and every following line up to the next header, with their line ends as they
    // were.
    std::string text;
};

// Splits INI text into its sections by the same header rule as IniFile ("[name]" lines,
// blanks around allowed). Lines before the first header belong to no entry.
std::vector<RawSection> SplitSections(std::string_view text) {
    std::vector<RawSection> sections;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        // One line per pass, including its '\n' when it has one.
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end;
        const std::string_view t = TrimView(raw);
        // A trimmed line that starts with '[' and contains ']' anywhere is a header, and text
        // after the ']' is ignored: "  [ Bob ] x" gives the name "Bob".
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string_view::npos) {
            sections.push_back({std::string(TrimView(t.substr(1, t.find(']') - 1))), {}});
        }
        // Lines before the first header join no section and are dropped.
        if (!sections.empty()) sections.back().text.append(raw);
    }
    return sections;
}

}  // namespace

AccessRights::AccessRights(std::string filePath) : filePath_(std::move(filePath)) {
    std::random_device random;
    std::uniform_int_distribution<int> letter('A', 'Z');
    // Forty random capital letters, asked of a peer whose entry's password cannot be read.
    for (int i = 0; i < 40; ++i) unknowable_ += static_cast<char>(letter(random));
    EnsureDefault();
}

std::string AccessRights::UnreadablePasswordText(const std::string& name) const {
    return "The password of " + name + " in " + filePath_ +
           " is not stored scrambled and cannot be read; it is kept as it is. Set it again in "
           "the access rights: until then " +
           name + " cannot log in.";
}

void AccessRights::EnsureDefault() {
    // The name is compared exactly, so an entry named "default" does not count. A new Default
    // entry has all rights and empty passwords and is appended at the end.
    for (const auto& u : users_)
        if (u->name == kDefaultUserName) return;
    auto user = std::make_unique<TUser>();
    user->name = std::string(kDefaultUserName);
    user->rights = kAllRights;
    user->index = nextIndex_++;
    users_.push_back(std::move(user));
}

bool AccessRights::LoadUsers(std::string* error) {
    users_.clear();
    // The cleared list destroyed the entry lastFound_ may point to.
    lastFound_ = nullptr;
    nextIndex_ = 0;
    unreadable_.clear();
    IniFile file;
    const bool read = file.Load(filePath_, error);
    if (read) {
        // Each section is read as a text of its own, so two sections with the same name stay two
        // entries instead of merging.
        const std::vector<RawSection> sections = SplitSections(file.ToText());
        // The file's last section becomes the first entry. Lookups search from the end, so for a
        // repeated name the file's first section wins: with [A] x then [A] y, the list is A y, A
        // x, and FindUser finds A x.
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            const IniFile one = IniFile::FromText(it->text);
            auto user = std::make_unique<TUser>();
            user->name = it->name;
            user->index = nextIndex_++;
            // A password that decodes goes into plain; otherwise its text is kept as it is in
            // stored, and plain stays empty.
            const auto readPassword = [&](const char* key, std::string& plain,
                                          std::string& stored) {
                const std::string text = one.ReadString(it->name, key, "");
                if (auto decoded = DecodeStoredPswd(text)) {
                    plain = std::move(*decoded);
                    return true;
                }
                stored = text;
                return false;
            };
            const bool his = readPassword("HisPswd", user->hisPswd, user->hisPswdStored);
            const bool mine = readPassword("MyPswd", user->myPswd, user->myPswdStored);
            // Listed once, even when both passwords fail.
            if (!his || !mine) unreadable_.push_back(it->name);
            for (int i = 0; i < kRightCount; ++i)
                if (one.ReadBool(it->name, kRightKeys[i], false))
                    user->rights |= static_cast<std::uint16_t>(1u << i);
            users_.push_back(std::move(user));
        }
    }
    // Also runs after a failed read, so the list always holds Default.
    EnsureDefault();
    return read;
}

bool AccessRights::SaveUsers() const {
    // One INI text per entry, joined: writing all entries into one IniFile would merge the
    // sections whose names differ only in letter case.
    std::string text;
    // The second reversal restores the file's order, and entries added since come first in the
    // file; the next load reverses again and gives the same list order.
    for (auto it = users_.rbegin(); it != users_.rend(); ++it) {
        const TUser& u = **it;
        IniFile section;
        // An unreadable password is written back exactly as read.
        section.WriteString(u.name, "HisPswd",
                            u.hisPswdStored.empty() ? EncodePswd(u.hisPswd) : u.hisPswdStored);
        section.WriteString(u.name, "MyPswd",
                            u.myPswdStored.empty() ? EncodePswd(u.myPswd) : u.myPswdStored);
        for (int i = 0; i < kRightCount; ++i) section.WriteBool(u.name, kRightKeys[i], u.Has(i));
        if (!text.empty()) text += "\n";
        text += section.ToText();
    }
    return WriteFileAtomic(filePath_, text);
}

TUser* AccessRights::FindUser(std::string_view name) {
    // The cached entry is used only for an exact match.
    if (lastFound_ && lastFound_->name == name) return lastFound_;
    for (auto it = users_.rbegin(); it != users_.rend(); ++it) {
        if ((*it)->name == name) {
            lastFound_ = it->get();
            return lastFound_;
        }
    }
    return nullptr;
}

std::string AccessRights::HisPswdOf(std::string_view name) {
    const TUser* u = FindUser(name);
    // A peer can never prove this random text, so the entry does not let it in.
    if (u && !u->hisPswdStored.empty()) return unknowable_;
    return u ? u->hisPswd : std::string();
}

std::string AccessRights::MyPswdOf(std::string_view name) {
    const TUser* u = FindUser(name);
    // Gives the same empty result as an unknown name.
    if (u && !u->myPswdStored.empty()) return {};
    return u ? u->myPswd : std::string();
}

TUser& AccessRights::DefaultUser() {
    TUser* u = FindUser(kDefaultUserName);
    if (!u) {
        EnsureDefault();
        // Cannot be null here: EnsureDefault has just appended an entry of exactly this name.
        u = FindUser(kDefaultUserName);
    }
    return *u;
}

bool AccessRights::IsRightGranted(std::string_view name, bool loggedIn, int rightIndex) {
    if (rightIndex < 0 || rightIndex > 15) return false;
    // A peer not logged in always gets Default's rights, even when an entry with its name exists;
    // a logged-in peer without an entry gets them too.
    const TUser* entry = &DefaultUser();
    if (loggedIn) {
        if (const TUser* own = FindUser(name)) entry = own;
    }
    return entry->Has(rightIndex);
}

TUser& AccessRights::AddUser() {
    int n = 1;
    while (n < 999 && !NameProblem("NewUser" + std::to_string(n), nullptr).empty()) ++n;
    auto user = std::make_unique<TUser>();
    user->name = "NewUser" + std::to_string(n);
    user->rights = DefaultUser().rights;
    user->index = nextIndex_++;
    users_.push_back(std::move(user));
    return *users_.back();
}

std::string AccessRights::NameProblem(std::string_view name, const TUser* user) const {
    if (name.empty()) return "A user name cannot be empty";
    if (IsBlankChar(name.front()) || IsBlankChar(name.back()))
        return "A user name cannot begin or end with a blank";
    for (char c : name) {
        if (c == ']') return "A user name cannot contain \"]\"";
        if (static_cast<unsigned char>(c) < ' ')
            return "A user name cannot contain control characters";
    }
    for (const auto& u : users_)
        if (u.get() != user && SameName(u->name, name))
            return "The name " + std::string(name) + " is already used by " + u->name;
    return {};
}

bool AccessRights::RenameUser(TUser& user, std::string newName, std::string* error) {
    // The exact name "Default" is protected; this rule comes before the name checks.
    std::string problem = user.name == kDefaultUserName ? "The Default entry cannot be renamed"
                                                        : NameProblem(newName, &user);
    if (!problem.empty()) {
        if (error) *error = std::move(problem);
        return false;
    }
    user.name = std::move(newName);
    lastFound_ = nullptr;  // the remembered entry may have been found by its old name
    return true;
}

bool AccessRights::DeleteUser(TUser& user, Desktop& desktop) {
    const std::string name = user.name;
    if (!desktop.SysQuestion(name + " will be deleted! Are you sure?", "Warning!")) return false;
    // The question may run a nested event loop; look the entry up again by address.
    const auto it =
        std::find_if(users_.begin(), users_.end(), [&](const auto& u) { return u.get() == &user; });
    // The entry may already be gone when the question returns.
    if (it == users_.end()) return false;
    // lastFound_ may point to the entry being erased.
    lastFound_ = nullptr;
    users_.erase(it);
    // Recreates Default if it was the one deleted.
    EnsureDefault();
    return true;
}

void AccessRights::SetRight(TUser& user, int rightIndex, bool granted) {
    if (rightIndex < 0 || rightIndex > 15) return;
    // Example: right 3 gives the bit 0x0008.
    const auto bit = static_cast<std::uint16_t>(1u << rightIndex);
    if (granted)
        user.rights |= bit;
    else
        user.rights &= static_cast<std::uint16_t>(~bit);
}

void AccessRights::SetHisPswd(TUser& user, std::string_view text) {
    // Clearing the stored text makes the next save scramble the new password, and lookups stop
    // answering with the unreadable-password results.
    user.hisPswd = std::string(TrimView(text));
    user.hisPswdStored.clear();
}

void AccessRights::SetMyPswd(TUser& user, std::string_view text) {
    user.myPswd = std::string(TrimView(text));
    user.myPswdStored.clear();
}

}  // namespace kv
