// Small shared functions used all over the program: unique names for new and temporary files,
// file listing and folder-tree deletion, number and text formatting, URL building, the tagged
// fields of hub answers and address mails, and the keyless password scrambling of stored
// passwords. Their outputs appear in file names, on the wire and on screen, so they are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"  // AddSlash, ProgramFolder, TempFolder, LogonUserName

namespace kv {

// Folders and files -------------------------------------------------------------------------

// A name for a temporary file in folder: folder + "tfn" + counter + tick in ms + ".tmp", the
// counter running from 1 to 9999 and the first name that does not exist taken (9999 when all
// exist). The folder gets a trailing "/" when it lacks one.
std::string TempFileName(const std::string& folder, const Clock& clock);
// Whether a file name has the form of those names ("tfn" digits ".tmp").
bool IsTemporaryName(std::string_view name);

// "NewFolder", or "NewFolder1" ... "NewFolder9999", the first name not yet used in folder (by
// anything: a file of that name would make the new folder fail too). 9999 when all are used.
std::string NewFolderName(const std::string& folder);

// "NewFile.txt", or "NewFile1.txt" ... "NewFile9999.txt", likewise.
std::string NewFileName(const std::string& folder);

struct ListedFile {
    std::string path;  // full path
    std::uint64_t size = 0;
};

// Appends every regular file of folder (hidden ones included) with its size. With recursive,
// every subfolder whose name does not begin with "." follows, breadth first: a folder's own
// files come before those of its subfolders. Links to folders are not entered, so the walk
// never leaves the tree or runs in a circle.
void ListFiles(const std::string& folder, bool recursive, std::vector<ListedFile>& list);

// Deletes every file of folder and of all its subfolders (breadth first), then removes the
// folders, the last found first, the folder itself last. Failures are ignored. Symbolic links
// are removed as links and never followed; a folder that is itself a link loses only the link.
void DeleteFolderTree(const std::string& folder);

// Formatting --------------------------------------------------------------------------------

// Decimal digits in groups of three from the right joined by ",": 1234567 -> "1,234,567".
// A negative number keeps its "-" in front.
std::string GroupThousands(std::int64_t n);

// n, a blank, the noun, and "s" unless n is 1: "0 files", "1 file", "2 files".
std::string CountedNoun(std::int64_t n, std::string_view noun);

// "-", "0"-"9", "A"-"Z", "_", "a"-"z" stay; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(std::string_view text);

// The trimmed base; "?" appended when it has none; "&" appended unless it now ends in "&" or
// "?"; then the parameter.
std::string UrlWithParam(std::string_view base, std::string_view param);

// The text between the first "482915marovelski/" + name and the next "kelmaris7731/" + name
// after it; empty when either tag is missing.
std::string TaggedField(std::string_view name, std::string_view text);

// Removes leading and trailing blanks and control characters (bytes up to the space).
std::string Trim(std::string_view text);
// True when the text is empty after trimming.
bool IsBlank(std::string_view text);

// Password scrambling -----------------------------------------------------------------------

// A reversible keyless encoding for passwords stored on disk and in address mails (an
// obscuring step, not a cipher). Each byte b becomes two letters, 65 + i + (b AND 15) and
// 65 + i + (b SHR 4), where i counts 0..9 and starts over: "abc" -> "BGDHFI".
std::string EncodePswd(std::string_view plain);
// The inverse; a text of odd length decodes to the empty text.
std::string DecodePswd(std::string_view coded);
// The inverse for a stored value that must be exactly what EncodePswd writes: nothing when the
// text could not have come from it (odd length, letters out of their range), such as a key
// typed into the file by hand.
std::optional<std::string> DecodeStoredPswd(std::string_view coded);

}  // namespace kv
