// The program's images: the application icon, the key icon of the status bar, one icon per
// peer state and the icons of the window actions. Action icons come from the desktop's icon
// theme when it has them, otherwise from the program's own drawings (SVG resources, drawn
// with Qt SVG at each size asked for, so they stay sharp on any screen).
#pragma once

#include <QIcon>

namespace kvui {

enum class ActionIcon {
    WorkOnline,
    BrowseFiles,
    Chat,
    SendFile,
    Alert,
    Tasks,
    PeerDetails,
    ViewLog,
    SaveLog,
    ClearLog,
    Connection,  // connection settings
    Preferences,
    AccessRights,
    Help,
    About,
    Exit,
    Upload,
    Download,
    Delete,
    Rename,
    NewFolder,
    NewFile,
    Refresh,
    Stop,
    CancelAll,   // the task list's "Cancel all tasks"
    ClearTasks,  // the task list's "Clear non-active tasks"
    SendLine,    // the chat's "Send"
    SaveChat,
    Archive,  // the chat archive
};

namespace Icons {

QIcon App();
QIcon Key();
// Peer states 0 Offline, 1 Calling, 2 Wrong key, 3 Ready; other values show as Offline.
QIcon PeerState(int state);
QIcon Action(ActionIcon which);
// The task list's row icons: 0 waiting, 1 running download, 2 running upload, 3 stopped,
// 4 completed; other values show as waiting.
QIcon TaskRow(int index);
// The program's own drawing of an action, without the theme (for tests and screenshots).
QIcon BundledAction(ActionIcon which);

}  // namespace Icons

}  // namespace kvui
