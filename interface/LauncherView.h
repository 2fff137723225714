#pragma once

#include <QPixmap>
#include <QWidget>

class FocusRing;
class NotesView;
class PlayButton;
class QAction;
class QScrollArea;
class StatusColumn;
class Updater;

// The whole content of the launcher window: a fixed 980 by 600 point canvas with the key art, the
// titles, the release notes and the bottom bar. It keeps no launcher state: every change of the
// updater redraws it from the updater's current values, and its controls call the updater.
// Keyboard: Return plays; Tab reaches the links, ringed, and Return or Space presses the one
// reached; the arrows, Page Up and Page Down, Home, End and Space scroll the notes. The context
// menu and Ctrl+Shift+R verify and repair the game files while no check or update runs.
class LauncherView : public QWidget {
    Q_OBJECT
public:
    explicit LauncherView(Updater& updater, bool scrolls = true, QWidget* parent = nullptr);

    NotesView* notes() const { return notes_; }
    StatusColumn* statusColumn() const { return status_; }
    PlayButton* playButton() const { return play_; }
    QAction* repairAction() const { return repair_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    void focusMoved(QWidget* now);

    Updater& updater_;
    NotesView* notes_;
    QScrollArea* scroll_ = nullptr;
    StatusColumn* status_;
    PlayButton* play_;
    FocusRing* ring_;
    QAction* repair_;
    bool tabbed_ = false; // Tab has been pressed since the last Escape: focus is shown
    QPixmap backdrop_;
};
