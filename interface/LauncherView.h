#pragma once

#include <QPixmap>
#include <QWidget>

#include "updater/UpdaterState.h"

class FocusRing;
class NotesView;
class PlayButton;
class QAction;
class QScrollArea;
class StatusColumn;

// The whole content of the launcher window: a fixed 980 by 600 point canvas with the key art, the
// titles, the release notes and the bottom bar. It draws the state it is given (display()) and
// asks for what its controls do through its signals; interface/UpdaterBinding ties both to the
// updater.
// Keyboard: Return plays; Tab reaches the links, ringed, and Return or Space presses the one
// reached; the arrows, Page Up and Page Down, Home, End and Space scroll the notes. The context
// menu and Ctrl+Shift+R verify and repair the game files while no check or update runs.
class LauncherView : public QWidget {
    Q_OBJECT
public:
    explicit LauncherView(bool scrolls = true, QWidget* parent = nullptr);

    // Draws `state` from now on.
    void display(const UpdaterState& state);
    const UpdaterState& shown() const { return state_; }

    NotesView* notes() const { return notes_; }
    StatusColumn* statusColumn() const { return status_; }
    PlayButton* playButton() const { return play_; }
    QAction* repairAction() const { return repair_; }

signals:
    void playRequested();
    void tryAgainRequested();
    void downloadPageRequested();
    // By the context menu or its shortcut, while the shown state offers it.
    void repairRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    void focusMoved(QWidget* now);

    UpdaterState state_;
    NotesView* notes_;
    QScrollArea* scroll_ = nullptr;
    StatusColumn* status_;
    PlayButton* play_;
    FocusRing* ring_;
    QAction* repair_;
    bool tabbed_ = false; // Tab has been pressed since the last Escape: focus is shown
    QPixmap backdrop_;
};
