#include "interface/LauncherView.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "interface/Backdrop.h"
#include "interface/FocusRing.h"
#include "interface/LinkButton.h"
#include "interface/NotesView.h"
#include "interface/PlayButton.h"
#include "interface/StatusColumn.h"
#include "interface/StatusRules.h"

namespace {

constexpr int barInset = 40;
constexpr int barGap = 24;
constexpr int columnWidth = Backdrop::width - 2 * barInset - barGap - PlayButton::faceWidth;
constexpr int barCentre = Backdrop::bottomBar.top() + Backdrop::bottomBar.height() / 2;

// A slim scroll indicator in the panel's colours.
const char* const scrollStyle =
    "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
    "QScrollBar::handle:vertical { background: rgba(184, 143, 77, 150);"
    " border-radius: 3px; min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

} // namespace

LauncherView::LauncherView(bool scrolls, QWidget* parent)
    : QWidget(parent), notes_(new NotesView(QString())), status_(new StatusColumn(this)),
      play_(new PlayButton(
          false, [this] { emit playRequested(); }, this)),
      ring_(new FocusRing(this)),
      repair_(new QAction(QStringLiteral("Verify and repair game files…"), this)) {
    setFixedSize(Backdrop::width, Backdrop::height);
    const QRect notesArea = Backdrop::notesArea();
    if (scrolls) {
        scroll_ = new QScrollArea(this);
        scroll_->setGeometry(notesArea);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setWidgetResizable(true);
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->verticalScrollBar()->setStyleSheet(QString::fromLatin1(scrollStyle));
        scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll_->viewport()->setAutoFillBackground(false);
        scroll_->setWidget(notes_);
        notes_->setAutoFillBackground(false);
    } else {
        // Laid out from the top of its area and cut off at the bottom.
        auto* clip = new QWidget(this);
        clip->setGeometry(notesArea);
        notes_->setParent(clip);
        notes_->setGeometry(0, 0, notesArea.width(), std::max(notes_->heightForWidth(notesArea.width()), 0));
    }

    const QRect face(Backdrop::width - barInset - PlayButton::faceWidth,
                     barCentre - PlayButton::faceHeight / 2, PlayButton::faceWidth, PlayButton::faceHeight);
    play_->move(face.topLeft() - QPoint(PlayButton::margin, PlayButton::margin));

    connect(status_->tryAgain(), &QAbstractButton::clicked, this, &LauncherView::tryAgainRequested);
    connect(status_->downloadPage(), &QAbstractButton::clicked, this, &LauncherView::downloadPageRequested);

    // Reached from the window's context menu and by its shortcut; it draws nothing in the window.
    repair_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    repair_->setShortcutContext(Qt::WindowShortcut);
    addAction(repair_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(repair_, &QAction::triggered, this, &LauncherView::repairRequested);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    refresh();
}

bool LauncherView::focusNextPrevChild(bool next) {
    tabbed_ = true;
    return QWidget::focusNextPrevChild(next);
}

void LauncherView::focusMoved(QWidget* now) {
    if (!now || !isAncestorOf(now)) {
        ring_->follow(nullptr);
        return;
    }
    // Only Tab focuses a control here; the toolkit also hands focus to the first one when the
    // window becomes active, and Return would then press a link that nothing shows as focused.
    if (!tabbed_) {
        now->clearFocus();
        return;
    }
    ring_->follow(now);
}

void LauncherView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && focusWidget()) {
        tabbed_ = false;
        focusWidget()->clearFocus();
        return;
    }
    QScrollBar* bar = scroll_ ? scroll_->verticalScrollBar() : nullptr;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    std::optional<QAbstractSlider::SliderAction> action;
    switch (event->key()) {
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    // Space pages on, Shift+Space back, as in a browser.
    case Qt::Key_Space:
        action = shift ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd;
        break;
    default:
        break;
    }
    if (!bar || !action) {
        QWidget::keyPressEvent(event);
        return;
    }
    bar->triggerAction(*action);
}

void LauncherView::display(const UpdaterState& state) {
    state_ = state;
    refresh();
}

void LauncherView::refresh() {
    notes_->setMarkdown(state_.notes);
    if (!scroll_)
        notes_->resize(notes_->width(), std::max(notes_->heightForWidth(notes_->width()), 0));

    status_->show(state_, columnWidth);
    const int contentHeight = status_->height() - 2 * StatusColumn::inset;
    status_->move(barInset - StatusColumn::inset, barCentre - contentHeight / 2 - StatusColumn::inset);

    play_->setEnabled(StatusRules::playEnabled(state_.phase, state_.canPlay));
    repair_->setEnabled(StatusRules::repairAvailable(state_.phase));
    // The column moved as a whole; the ring goes with the link it surrounds.
    ring_->follow(ring_->target());
    // The assembly runs on this thread as soon as its state is set, and no event is handled until
    // it ends: the state is painted now, or the last download frame would stay on screen.
    if (state_.phase == UpdaterState::Phase::installing && isVisible())
        repaint();
}

void LauncherView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Device pixels per point: also right when the view is rendered into an image of another scale.
    const QTransform device = painter.deviceTransform();
    const double scale = std::max(1.0, std::hypot(device.m11(), device.m12()));
    if (backdrop_.isNull() || backdrop_.devicePixelRatio() != scale) {
        backdrop_ = QPixmap((QSizeF(Backdrop::width, Backdrop::height) * scale).toSize());
        backdrop_.setDevicePixelRatio(scale);
        backdrop_.fill(Qt::transparent);
        QPainter backdropPainter(&backdrop_);
        Backdrop::paint(backdropPainter, Backdrop::keyArt());
    }
    painter.drawPixmap(0, 0, backdrop_);
}
