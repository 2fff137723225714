#pragma once

#include <QPixmap>
#include <QWidget>

class NotesView;
class PlayButton;
class QScrollArea;
class StatusColumn;
class Updater;

// The whole content of the launcher window: a fixed 980 by 600 point canvas with the key art, the
// titles, the release notes and the bottom bar. It keeps no launcher state: every change of the
// updater redraws it from the updater's current values, and its controls call the updater.
class LauncherView : public QWidget {
    Q_OBJECT
public:
    explicit LauncherView(Updater& updater, bool scrolls = true, QWidget* parent = nullptr);

    NotesView* notes() const { return notes_; }
    StatusColumn* statusColumn() const { return status_; }
    PlayButton* playButton() const { return play_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Updater& updater_;
    NotesView* notes_;
    QScrollArea* scroll_ = nullptr;
    StatusColumn* status_;
    PlayButton* play_;
    QPixmap backdrop_;
};
