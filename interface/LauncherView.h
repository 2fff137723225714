#pragma once

#include <cstdint>
#include <vector>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "updater/UpdaterState.h"

class FocusRing;
class NotesView;
class PlayButton;
class QAction;
class QActionGroup;
class QMenu;
class QScrollArea;
class StatusColumn;

// The whole content of the launcher window: a fixed 980 by 600 point canvas with the key art, the
// titles, the release notes and the bottom bar. It draws the state it is given (display()) and
// asks for what its controls do through its signals; interface/UpdaterBinding ties both to the
// updater.
// Keyboard: Return plays while nothing is focused. Tab and Shift+Tab go round the controls, the
// one reached ringed: the bottom bar's links, Play, then the links in the notes; Return or Space
// presses it, Escape lets go. A focused control that the state hides or disables hands the focus
// to Play, or else to the next of the bar's controls; with none to take it, nothing is focused
// until Play can be, which then takes it. Return with no ring showing (a notes link scrolled out of
// sight) is Play's. The arrows, Page Up and Page Down, Home, End and Space (with nothing
// focused) scroll the notes. The context menu, drawn in the window's colours: verify and repair
// the game files (also Ctrl+Shift+R) while no check or update runs, pause or resume the download,
// its speed, follow the beta builds, copy the message shown, and open the log folder.
class LauncherView : public QWidget {
    Q_OBJECT
public:
    // The download speeds offered, in bytes a second; 0 is no limit.
    static const std::vector<std::int64_t>& speedChoices();

    explicit LauncherView(bool scrolls = true, QWidget* parent = nullptr);

    // Draws `state` from now on.
    void display(const UpdaterState& state);
    const UpdaterState& shown() const { return state_; }
    // Checks the menu's speed entry for this limit (bytes a second, 0 for none); none is checked
    // for a limit the menu doesn't offer.
    void showSpeedLimit(qint64 bytesPerSecond);

    NotesView* notes() const { return notes_; }
    StatusColumn* statusColumn() const { return status_; }
    PlayButton* playButton() const { return play_; }
    QMenu* contextMenu() const { return menu_; }
    QAction* repairAction() const { return repair_; }
    QAction* pauseAction() const { return pause_; }
    QAction* resumeAction() const { return resume_; }
    QMenu* speedMenu() const { return speedMenu_; }
    QAction* betaAction() const { return beta_; }
    QAction* copyAction() const { return copy_; }
    QAction* logFolderAction() const { return logFolder_; }

signals:
    void playRequested();
    void tryAgainRequested();
    void downloadPageRequested();
    // By the context menu or its shortcut, while the shown state offers it.
    void repairRequested();
    void pauseRequested();
    // By the "Resume" link or the menu, for a paused download.
    void resumeRequested();
    // Bytes a second; 0 lifts the limit.
    void speedLimitChosen(qint64 bytesPerSecond);
    void logFolderRequested();
    // "Beta builds" ticked (true) or unticked.
    void betaChosen(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place Tab stops at: a control, or one link of a text in the notes.
    struct Stop {
        QWidget* control = nullptr;
        int link = -1;
        bool operator==(const Stop&) const = default;
    };
    std::vector<Stop> stops() const;
    void focusStop(const Stop& stop);
    void buildMenu();
    void refresh();
    void focusMoved(QWidget* now);
    // The control of this view that has the window's focus, shown or not; null for none.
    QWidget* focused() const;
    bool usable(const QWidget* control) const;
    // The focused control `lost` (null once deleted) was hidden or disabled: the focus goes on.
    void rehome(QWidget* lost);

    UpdaterState state_;
    NotesView* notes_;
    QScrollArea* scroll_ = nullptr;
    StatusColumn* status_;
    PlayButton* play_;
    FocusRing* ring_;
    QMenu* menu_ = nullptr;
    QAction* repair_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* resume_ = nullptr;
    QMenu* speedMenu_ = nullptr;
    QAction* beta_ = nullptr;
    QActionGroup* speeds_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* logFolder_ = nullptr;
    bool tabbed_ = false;     // Tab has been pressed since the last Escape: focus is shown
    bool refreshing_ = false; // a state is being laid out: the focus is settled once it is whole
    bool homeless_ = false;   // the focus went with its control and found no other: Play takes it when it can
    QPointer<QWidget> keyed_; // the focused control, whose Return the view watches
    QPixmap backdrop_;
};
