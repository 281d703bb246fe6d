// Access rights: per peer name, what that peer may do here and the passwords exchanged at
// login, kept in "kvnet.usr" (INI, one section per peer name, passwords scrambled).
//
// The list holds the file's sections in reverse order (the file's last section first), then
// entries added since. Lookups by name search from the end of the list towards its start and
// take the first exact (case-sensitive) match. The entry named "Default" answers for peers
// without an entry of their own and for peers not logged in; one always exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/RightsLookup.h"

namespace kv {

class Desktop;

inline constexpr std::string_view kDefaultUserName = "Default";
inline constexpr int kRightCount = 9;                // rights 0..8
inline constexpr std::uint16_t kAllRights = 0x01FF;  // 511

// The right keys of "kvnet.usr", in right-number order.
inline constexpr const char* kRightKeys[kRightCount] = {
    "Alert", "Chat", "Browse", "Download", "Upload", "Delete", "Rename", "NewFile", "NewFolder"};
// The check box captions of the rights window, in right-number order.
inline constexpr const char* kRightCaptions[kRightCount] = {
    "Alert Messages",       "Chat Sessions",    "Browse files",
    "Download files",       "Upload files",     "Delete files/folders",
    "Rename files/folders", "Create new files", "Create new folders"};

struct TUser {
    std::string name;
    std::string hisPswd;  // what the peer must prove before this entry applies
    std::string myPswd;   // what this PC proves when the peer asks
    // The stored text of a password that cannot be unscrambled (a damaged or hand-edited
    // file), written back as it was until the password is set again. Meanwhile the entry asks
    // the peer for a password nobody knows and answers no challenge: a damaged file never
    // lets a peer in without its password.
    std::string hisPswdStored;
    std::string myPswdStored;
    std::uint16_t rights = 0;
    int index = 0;  // position when loaded (or added)

    [[nodiscard]] bool Has(int rightIndex) const {
        return rightIndex >= 0 && rightIndex < 16 && ((rights >> rightIndex) & 1u) != 0;
    }
};

class AccessRights final : public RightsLookup {
  public:
    // filePath: the full path of "kvnet.usr". The list starts with the default entry only;
    // call LoadUsers to read the file.
    explicit AccessRights(std::string filePath);
    AccessRights(const AccessRights&) = delete;
    AccessRights& operator=(const AccessRights&) = delete;

    // Replaces the list with the file's content (a missing or unreadable file gives the
    // default entry with all rights only). Forgets the remembered lookup. False, with the
    // reason in *error when given, when the file exists but cannot be read or is not a
    // regular file.
    bool LoadUsers(std::string* error = nullptr);
    // The entries whose stored passwords could not be unscrambled at the last load.
    [[nodiscard]] const std::vector<std::string>& UnreadablePasswords() const {
        return unreadable_;
    }
    // "The password of NAME in PATH is not stored scrambled and cannot be read; it is kept as
    // it is. Set it again in the access rights: until then NAME cannot log in."
    [[nodiscard]] std::string UnreadablePasswordText(const std::string& name) const;
    // Writes every entry, last first, replacing the file's content; each entry is a section
    // of its own, also when a hand-edited file held names that differ only in letter case.
    // False when the file could not be written (the old file then stays as it was).
    [[nodiscard]] bool SaveUsers() const;

    // The entry of that exact name, or null. Remembers the last entry found.
    TUser* FindUser(std::string_view name);
    // RightsLookup
    [[nodiscard]] std::string HisPswdOf(std::string_view name) override;
    [[nodiscard]] std::string MyPswdOf(std::string_view name) override;
    [[nodiscard]] bool IsRightGranted(std::string_view name, bool loggedIn,
                                      int rightIndex) override;

    [[nodiscard]] const std::vector<std::unique_ptr<TUser>>& Users() const { return users_; }
    [[nodiscard]] const std::string& FilePath() const { return filePath_; }
    // The entry named "Default" (the one a name lookup finds).
    TUser& DefaultUser();

    // The rights window's operations.
    // "Add": "NewUser" + the smallest number 1..999 not used yet (999 when all are), rights of
    // the default entry, empty passwords; appended to the list.
    TUser& AddUser();
    // Renames an entry. Refused (false, with the reason in *error when given) for the entry
    // named "Default" and for a name the file cannot keep apart from the others (see
    // NameProblem); the entry then keeps its name.
    bool RenameUser(TUser& user, std::string newName, std::string* error = nullptr);
    // Why a name cannot be given to the entry user (null: a new entry): empty, blanks or
    // control characters at its ends or inside it, a "]" (it would end the section header),
    // or the name of another entry in any letter case (sections are found without case, so
    // the two would become one at the next save). Empty when the name can be used.
    [[nodiscard]] std::string NameProblem(std::string_view name, const TUser* user) const;
    // Asks "<name> will be deleted! Are you sure?" titled "Warning!" and removes the entry on
    // Yes. Deleting "Default" recreates it at once with all rights and empty passwords, so a
    // default entry always exists. True when the entry was removed.
    bool DeleteUser(TUser& user, Desktop& desktop);
    static void SetRight(TUser& user, int rightIndex, bool granted);
    static void CheckAll(TUser& user) { user.rights |= kAllRights; }
    static void ClearAll(TUser& user) { user.rights &= static_cast<std::uint16_t>(~kAllRights); }
    // Password fields: the text with blanks trimmed.
    static void SetHisPswd(TUser& user, std::string_view text);
    static void SetMyPswd(TUser& user, std::string_view text);

  private:
    void EnsureDefault();

    std::string filePath_;
    std::vector<std::unique_ptr<TUser>> users_;
    TUser* lastFound_ = nullptr;
    int nextIndex_ = 0;
    std::vector<std::string> unreadable_;
    // Asked of a peer whose entry's password cannot be read: random, never stored or shown.
    std::string unknowable_;
};

}  // namespace kv
