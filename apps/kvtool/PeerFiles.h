// kvtool peer's file commands (CmdPeerFiles.cpp): browsing, transfers and file management on
// the peer's shared folder. Remote paths use "\" or "/" and are relative to that folder.
#pragma once

#include "Commands.h"
#include "PeerClient.h"

namespace kvtool {

// ls [FOLDER]: the subfolders and files of a folder, files with size and time.
int RunList(PeerClient& client, const PeerOptions& options, const Args& args);
// get REMOTE [LOCALDIR] / get -r REMOTEFOLDER [LOCALDIR]: downloads a file, or every file
// below a folder (recreated under LOCALDIR).
int RunGet(PeerClient& client, const PeerOptions& options, const Args& args);
// put LOCAL [REMOTEFOLDER]: uploads a file, or every file below a local folder.
int RunPut(PeerClient& client, const PeerOptions& options, const Args& args);
// rm PATH...: deletes files, and folders given with a trailing separator or found to be
// folders.
int RunRemove(PeerClient& client, const PeerOptions& options, const Args& args);
// mv OLD NEW: renames (never onto an existing name).
int RunMove(PeerClient& client, const PeerOptions& options, const Args& args);
// mkdir FOLDER / newfile FOLDER: a new folder ("NewFolder", "NewFolder1", ...) or a new empty
// file ("NewFile.txt", ...) inside FOLDER; prints the name the peer chose.
int RunMakeFolder(PeerClient& client, const PeerOptions& options, const Args& args);
int RunMakeFile(PeerClient& client, const PeerOptions& options, const Args& args);

}  // namespace kvtool
