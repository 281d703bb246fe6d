/*
 * Builds the data of each file-browser request and queues it on the session under that request's
 * command code. A folder request carries the folder as text, a path list carries one appended text
 * per path in order, and a rename carries the old path and then the new one. Each Request call
 * only pairs a builder with its code; the two list requests send nothing when the list is empty.
 */
#include "protocol/PeersRequests.h"

#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"

namespace kv {

std::string FolderRequestData(std::string_view folder) {
    return TextData(folder);
}

std::string PathsRequestData(const std::vector<std::string>& paths) {
    std::string data;
    for (const std::string& p : paths) AppendText(data, p);
    return data;
}

std::string RenameRequestData(std::string_view oldPath, std::string_view newPath) {
    std::string data;
    AppendText(data, oldPath);
    AppendText(data, newPath);
    return data;
}

void RequestFolderList(TPeer& peer, std::string_view folder) {
    peer.PostBlock(cmd::GiveFolderList, FolderRequestData(folder));
}

void RequestFileList(TPeer& peer, std::string_view folder) {
    peer.PostBlock(cmd::GiveFileList, FolderRequestData(folder));
}

void RequestFileSet(TPeer& peer, const std::vector<std::string>& folders) {
    // An empty list would ask for nothing, so no block is queued for it.
    if (folders.empty()) return;
    peer.PostBlock(cmd::GiveFileSet, PathsRequestData(folders));
}

void RequestDelete(TPeer& peer, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    peer.PostBlock(cmd::DeleteFiles, PathsRequestData(paths));
}

void RequestRename(TPeer& peer, std::string_view oldPath, std::string_view newPath) {
    peer.PostBlock(cmd::RenameFile, RenameRequestData(oldPath, newPath));
}

void RequestNewFolder(TPeer& peer, std::string_view folder) {
    peer.PostBlock(cmd::MakeFolder, FolderRequestData(folder));
}

void RequestNewFile(TPeer& peer, std::string_view folder) {
    peer.PostBlock(cmd::MakeFile, FolderRequestData(folder));
}

}  // namespace kv
