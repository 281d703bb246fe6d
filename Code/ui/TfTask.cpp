/*
 * A task list window built over TaskListModel. Four actions are shared by the toolbar, the File
 * menu and the list's context menu, and three fixed-width labels in the status bar show counts.
 * Model signals show the window, refresh the labels and re-check whether Stop is enabled. The
 * column widths and window geometry are read from the config file in the constructor and written
 * back by the destructor.
 */
#include "ui/TfTask.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolBar>
#include <QTreeView>

#include "core/Installation.h"
#include "core/uMainController.h"
#include "core/uTask.h"
#include "discovery/ForAllSettings.h"
#include "platform/IniFile.h"
#include "ui/Icons.h"
#include "ui/TaskListModel.h"
#include "ui/TaskProgressDelegate.h"
#include "ui/WindowLayout.h"

namespace kvui {

namespace {
// Widths used when a column key is missing from the config file; a stored value that is not a
// number gives 99 instead.
constexpr int kDesignColumns[TaskListModel::colCount] = {200, 99, 90, 99, 200};
}  // namespace

TfTask::TfTask(kv::Installation& inst, kv::TaskList& tasks, QWidget* parent)
    : QMainWindow(parent),
      inst_(inst),
      tasks_(tasks),
      model_(new TaskListModel(tasks, this)),
      lvTasks_(new QTreeView) {
    setObjectName("fTask");
    // The program ends with its main window, whether or not this one is still open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowIcon(Icons::Action(ActionIcon::Tasks));
    // This first caption has no name in it; ShowTasks puts the own name in each time the window is
    // shown.
    setWindowTitle(QString("'s tasks - ") + kv::kProductName);

    lvTasks_->setObjectName("lvTasks");
    lvTasks_->setModel(model_);
    // The view is the delegate's parent, so the view owns it.
    lvTasks_->setItemDelegate(new TaskProgressDelegate(lvTasks_));
    lvTasks_->setRootIsDecorated(false);
    lvTasks_->setItemsExpandable(false);
    lvTasks_->setUniformRowHeights(true);
    lvTasks_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTasks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTasks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTasks_->header()->setStretchLastSection(false);
    lvTasks_->header()->setSectionsMovable(false);
    setCentralWidget(lvTasks_);

    auto make = [this](const char* name, const QString& caption, const QString& hint,
                       ActionIcon icon) {
        auto* a = new QAction(Icons::Action(icon), caption, this);
        a->setObjectName(name);
        a->setStatusTip(hint);
        a->setToolTip(hint);
        return a;
    };
    actStop = make("actStop", "Stop task", "Stop the selected task", ActionIcon::Stop);
    actCancel = make("actCancel", "Cancel all tasks", "Cancel all the running tasks",
                     ActionIcon::CancelAll);
    actClear = make("actClear", "Clear non-active tasks", "Clear the completed and stopped tasks",
                    ActionIcon::ClearTasks);
    actClose = make("actClose", "Close Window", "Close the transfer window", ActionIcon::Exit);
    connect(actStop, &QAction::triggered, this, [this] {
        // Stop acts only when a row is selected and the task list says that task can stop; either
        // way, Stop's enabled state is checked again afterwards.
        if (const auto row = SelectedRow(); row && tasks_.CanStop(row)) tasks_.Stop(*row);
        UpdateStop();
    });
    connect(actCancel, &QAction::triggered, this, [this] {
        tasks_.CancelAll();
        UpdateStop();
    });
    connect(actClear, &QAction::triggered, this, [this] {
        tasks_.ClearNonActive();
        UpdateStop();
    });
    connect(actClose, &QAction::triggered, this, [this] { close(); });

    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("tbTask");
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->addActions({actStop, actCancel, actClear, actClose});
    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("mnFile");
    file->addActions({actStop, actCancel, actClear});
    file->addSeparator();
    file->addAction(actClose);
    // A right-click shows Stop, Cancel and Clear, the same actions as the File menu but without
    // Close.
    lvTasks_->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvTasks_->addActions({actStop, actCancel, actClear});

    statusBar()->setObjectName("sbTask");
    const char* names[3] = {"sbStopped", "sbCompleted", "sbTotal"};
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel;
        panels_[i]->setObjectName(names[i]);
        // A fixed size: a new count then redraws the panel without laying out the bar again.
        panels_[i]->setFixedSize(kPanelWidth, panels_[i]->sizeHint().height());
        statusBar()->addWidget(panels_[i]);
    }
    // Fills the labels once, before any panelsChanged signal arrives.
    UpdatePanels();

    connect(model_, &TaskListModel::showRequested, this, [this] { ShowTasks(); });
    connect(model_, &TaskListModel::panelsChanged, this, [this] { UpdatePanels(); });
    connect(lvTasks_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateStop(); });
    // The selected task may stop or complete by itself.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { UpdateStop(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateStop(); });

    // The layout is read only after the model is set, so the view has its columns. UpdateStop
    // needs the actions, which exist by now.
    ReadLayout();
    UpdateStop();
}

TfTask::~TfTask() {
    WriteLayout();
}

void TfTask::ReadLayout() {
    kv::IniFile file;
    const bool loaded = file.Load(inst_.ConfigPath());
    // If the file cannot be loaded, every key takes its missing default. If a key is present but
    // is not a number, it takes notNumber.
    auto value = [&](const std::string& key, int notNumber, int missing) {
        return loaded ? LayoutValue(file, key, notNumber, missing) : missing;
    };
    for (int i = 0; i < TaskListModel::colCount; ++i)
        lvTasks_->setColumnWidth(i,
                                 value("fTaskColWdt" + std::to_string(i), 99, kDesignColumns[i]));
    // "Size" shows "done/total" while a transfer runs: never narrower than the widest such
    // text in the list's font, whatever width was stored.
    const int sizeWidth = CellWidth(kWidestSizeText);
    if (lvTasks_->columnWidth(TaskListModel::colSize) < sizeWidth)
        lvTasks_->setColumnWidth(TaskListModel::colSize, sizeWidth);
    // Missing keys place the window at 317,115; a value that is not a number gives 0.
    move(value("fTaskLeft", 0, 317), value("fTaskTop", 0, 115));
    // Without a stored width the window shows every column, Status included.
    int width = value("fTaskWidth", 400, -1);
    if (width < 0) {
        int columns = 0;
        for (int i = 0; i < TaskListModel::colCount; ++i) columns += lvTasks_->columnWidth(i);
        // With the design columns, 200 + 99 + 90 + 99 + 200 = 688 plus both frames and the
        // scrollbar is more than 582, so the columns' width is used.
        width = std::max(kDesignWidth, columns + 2 * lvTasks_->frameWidth() +
                                           lvTasks_->verticalScrollBar()->sizeHint().width());
    }
    // Missing keys give height 207 and a value that is not a number gives 200. Width and height
    // are never below 100 and 80.
    resize(std::max(width, 100), std::max(value("fTaskHeight", 200, 207), 80));
}

int TfTask::CellWidth(const QString& text) const {
    // Describes a display-only item with the view's own font and widget state, so the style
    // measures the text as the list would draw it.
    QStyleOptionViewItem option;
    option.initFrom(lvTasks_);
    option.font = lvTasks_->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The style's size of an item with the text, plus a pixel either side for rounding.
    return lvTasks_->style()
               ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), lvTasks_)
               .width() +
           2;
}

bool TfTask::WriteLayout() {
    const QRect g = geometry();
    // The lambda's writes go through UpdateIniFile, whose result is returned; the destructor
    // ignores it.
    return kv::UpdateIniFile(inst_.ConfigPath(), [&](kv::IniFile& file) {
        auto put = [&file](const std::string& key, int value) {
            file.WriteInteger(kv::kSectionLayout, key, value);
        };
        put("fTaskLeft", g.x());
        put("fTaskTop", g.y());
        put("fTaskWidth", g.width());
        put("fTaskHeight", g.height());
        for (int i = 0; i < TaskListModel::colCount; ++i)
            put("fTaskColWdt" + std::to_string(i), lvTasks_->columnWidth(i));
    });
}

void TfTask::ShowTasks() {
    setWindowTitle(QString::fromStdString(inst_.GetSettings().MyName) + "'s tasks - " +
                   kv::kProductName);
    // A minimized window is restored first, because show() alone would leave it minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
}

QString TfTask::PanelText(int panel) const {
    // An index outside 0 to 2 gives an empty string.
    return panel >= 0 && panel < 3 ? panels_[panel]->text() : QString();
}

std::optional<std::size_t> TfTask::SelectedRow() const {
    const QModelIndexList rows = lvTasks_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    // The view allows single selection only, so there is at most one row here.
    return static_cast<std::size_t>(rows.front().row());
}

void TfTask::UpdateStop() {
    // The task list decides, given the row or nothing, so an empty selection goes through CanStop
    // too.
    actStop->setEnabled(tasks_.CanStop(SelectedRow()));
}

void TfTask::UpdatePanels() {
    const std::string* texts[3] = {&tasks_.StoppedPanel(), &tasks_.CompletedPanel(),
                                   &tasks_.TotalPanel()};
    for (int i = 0; i < 3; ++i) {
        // Only a panel whose count changed is drawn again.
        const QString text = QString::fromStdString(*texts[i]);
        // Comparing first avoids a setText, and so a redraw, on every refresh where the count did
        // not change.
        if (panels_[i]->text() != text) panels_[i]->setText(text);
    }
}

}  // namespace kvui
