/*
 * Fills the column from the updater's state and places its children by hand, without a Qt layout.
 * show sets texts, colours and visibilities first, because layOut measures the texts and leaves
 * out hidden children. It works downwards with a running y, through the status, the track if shown
 * and the bottom row, and ends by resizing the widget to what it placed.
 */
#include "interface/StatusColumn.h"

#include <algorithm>

#include "interface/ChannelMark.h"
#include "interface/LinkButton.h"
#include "interface/ProgressTrack.h"
#include "interface/StatusRules.h"
#include "interface/Theme.h"
#include "interface/WrappedText.h"
#include "updater/Wording.h"

namespace {
constexpr int rowSpacing = 8;
constexpr int itemSpacing = 14;
constexpr int trackHeight = 10;
} // namespace

StatusColumn::StatusColumn(QWidget* parent)
    : QWidget(parent), status_(new WrappedText(Theme::body(19), Theme::text, 0, this)),
      progress_(new ProgressTrack(0, this)), detail_(new WrappedText(Theme::body(15), Theme::muted, 2, this)),
      mark_(new ChannelMark(this)),
      downloadPage_(new LinkButton(QStringLiteral("Open the download page"), this)),
      tryAgain_(new LinkButton(QStringLiteral("Try again"), this)),
      resume_(new LinkButton(QStringLiteral("Resume"), this)) {}

// This name hides QWidget::show() for calls through a StatusColumn.
void StatusColumn::show(const UpdaterState& state, int width) {
    status_->setText(state.status);
    status_->setColor(StatusRules::statusColor(state));
    progress_->setValue(state.progress);
    progress_->setVisible(StatusRules::showsProgress(state.phase));
    detail_->setText(state.detail);
    mark_->setText(Wording::channelMark(state));
    downloadPage_->setVisible(StatusRules::showsDownloadPage(state));
    tryAgain_->setVisible(StatusRules::showsTryAgain(state));
    resume_->setVisible(StatusRules::showsResume(state));
    layOut(width);
}

void StatusColumn::layOut(int width) {
    const int x0 = inset;
    int y = inset;
    const QSize statusSize = status_->sizeFor(width);
    status_->setGeometry(x0, y, width, statusSize.height());
    y += statusSize.height() + rowSpacing;

    // isHidden asks for the child's own flag; isVisible would also be false while the window is
    // not on screen yet, and the child would be left out.
    if (!progress_->isHidden()) {
        // The widget is grown by its own margin, so that the bar drawn inside it is exactly width
        // by trackHeight.
        progress_->setGeometry(QRect(x0, y, width, trackHeight)
                                   .adjusted(-ProgressTrack::margin, -ProgressTrack::margin,
                                             ProgressTrack::margin, ProgressTrack::margin));
        y += trackHeight + rowSpacing;
    }

    // The mark and the links keep their natural width; the detail line takes what is left.
    std::vector<QWidget*> links;
    if (!mark_->isHidden())
        links.push_back(mark_);
    for (LinkButton* link : bottomLinks())
        if (!link->isHidden())
            links.push_back(link);
    int linksWidth = 0;
    int rowHeight = 0;
    for (QWidget* link : links) {
        // Each link brings the gap before it: two links 80 and 60 wide take 14 + 80 + 14 + 60 =
        // 168, which leaves the detail 232 of a width of 400.
        linksWidth += itemSpacing + link->sizeHint().width();
        rowHeight = std::max(rowHeight, link->sizeHint().height());
    }
    // Links wider than the column leave the detail a width of 0, not a negative one.
    const QSize detailSize = detail_->sizeFor(std::max(0, width - linksWidth));
    rowHeight = std::max(rowHeight, detailSize.height());
    // Centred in the row: a detail 20 high in a row of 30 sits 5 points lower.
    detail_->setGeometry(x0, y + (rowHeight - detailSize.height()) / 2, detailSize.width(),
                         detailSize.height());
    // The links follow the detail's measured width; they are not aligned to the column's right
    // edge.
    int x = x0 + detailSize.width();
    for (QWidget* link : links) {
        x += itemSpacing;
        const QSize size = link->sizeHint();
        link->setGeometry(x, y + (rowHeight - size.height()) / 2, size.width(), size.height());
        x += size.width();
    }
    y += rowHeight;
    resize(width + 2 * inset, y + inset);
}
