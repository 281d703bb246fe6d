// The requests a file browser sends to the peer's remote file-system service, one typed call
// each, so that no window or tool assembles request data by hand.
//
// Remote paths are relative to the peer's shared folder and "\" separated; a folder path ends
// with "\" (the empty path is the shared folder itself). Every call queues the request on the
// session (TPeer::PostBlock); nothing is sent while the session is not ready, the session
// drops the queue when its connection resets.
//
// The answers come back typed, through the session's desktop (core/Desktop.h) while the
// session has a file browser (TPeer::HasFileBrowser):
//
//     request              answer (Desktop hook)                       on refusal
//     RequestFolderList    FolderListArrived(FolderListing)            -
//     RequestFileList      FileListArrived(FileListing)                -
//     RequestFileSet       FileSetArrived(paths); none when no file    -
//     RequestDelete        none                                        432 / ErrorText box
//     RequestRename        none                                        RemoteRenameRefused
//     RequestNewFolder     RemoteFolderMade(MadeEntry)                 452 / ErrorText box
//     RequestNewFile       RemoteFileMade(MadeEntry)                   462 / ErrorText box
//
// The session shows the refusals and error texts itself. Requests are answered in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TPeer;

// 306: the subfolders of a folder (with whether each has subfolders of its own).
void RequestFolderList(TPeer& peer, std::string_view folder);
// 310: the files of a folder with size and time.
void RequestFileList(TPeer& peer, std::string_view folder);
// 314: every file in and below the folders (each ending in "\"); nothing when empty.
void RequestFileSet(TPeer& peer, const std::vector<std::string>& folders);
// 430: deletes files, and folders (given with their trailing "\") with everything below them.
// Nothing is sent for an empty list.
void RequestDelete(TPeer& peer, const std::vector<std::string>& paths);
// 440: renames a file or folder (never onto an existing name).
void RequestRename(TPeer& peer, std::string_view oldPath, std::string_view newPath);
// 450 / 460: a new folder ("NewFolder", "NewFolder1", ...) or a new empty file
// ("NewFile.txt", "NewFile1.txt", ...) inside the folder; the peer chooses the name.
void RequestNewFolder(TPeer& peer, std::string_view folder);
void RequestNewFile(TPeer& peer, std::string_view folder);

// The request data of the calls above (for tests and tools that inspect the wire).
std::string FolderRequestData(std::string_view folder);               // 306, 310, 450, 460
std::string PathsRequestData(const std::vector<std::string>& paths);  // 314, 430
std::string RenameRequestData(std::string_view oldPath, std::string_view newPath);  // 440

}  // namespace kv
