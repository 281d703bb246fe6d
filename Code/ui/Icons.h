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
};

namespace Icons {

QIcon App();
QIcon Key();
// Peer states 0 Offline, 1 Calling, 2 Wrong key, 3 Ready; other values show as Offline.
QIcon PeerState(int state);
QIcon Action(ActionIcon which);
// The program's own drawing of an action, without the theme (for tests and screenshots).
QIcon BundledAction(ActionIcon which);

}  // namespace Icons

}  // namespace kvui
