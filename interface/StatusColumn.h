#pragma once

#include <array>

#include <QWidget>

#include "updater/UpdaterState.h"

class ChannelMark;
class LinkButton;
class ProgressTrack;
class WrappedText;

// The bottom bar's left column: the status line, the progress track while an update runs, and a
// row with the detail line, the channel's mark and the recovery links ("Resume" for a paused download). Its
// children sit at fixed offsets computed from its width; its height follows its content. The widget reaches
// `inset` beyond the column on every side, so that the progress track's outline is not cut off.
class StatusColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 1;

    explicit StatusColumn(QWidget* parent = nullptr);

    // Takes the texts, colours and visibilities from the updater and lays out for `width`.
    void show(const UpdaterState& state, int width);

    WrappedText* status() const { return status_; }
    ProgressTrack* progress() const { return progress_; }
    WrappedText* detail() const { return detail_; }
    // Beside the detail, while a channel's builds are followed or kept.
    ChannelMark* channelMark() const { return mark_; }
    LinkButton* downloadPage() const { return downloadPage_; }
    LinkButton* tryAgain() const { return tryAgain_; }
    LinkButton* resume() const { return resume_; }
    // The links in the order they are shown, those hidden included.
    std::array<LinkButton*, 3> bottomLinks() const { return {downloadPage_, tryAgain_, resume_}; }

private:
    void layOut(int width);

    WrappedText* status_;
    ProgressTrack* progress_;
    WrappedText* detail_;
    ChannelMark* mark_;
    LinkButton* downloadPage_;
    LinkButton* tryAgain_;
    LinkButton* resume_;
};
