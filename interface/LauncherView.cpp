#include "interface/LauncherView.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "interface/Backdrop.h"
#include "interface/FocusRing.h"
#include "interface/LinkButton.h"
#include "interface/NoteText.h"
#include "interface/NotesView.h"
#include "interface/PlayButton.h"
#include "interface/StatusColumn.h"
#include "interface/StatusRules.h"
#include "interface/Theme.h"
#include "updater/ChannelSetting.h"
#include "updater/Wording.h"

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

// The notes' scroll area. Tab goes round the canvas's own order; the scroll area's would also
// scroll to whichever notes text last had the focus, wherever the focus went since.
class NotesScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Space kept around a notes link brought into view by Tab, so that its ring shows whole.
constexpr int linkMargin = FocusRing::padding + 4;

// A megabyte as the size texts count it (transfer/Megabytes), so that a limit reads as the speed
// shown while it holds.
constexpr std::int64_t megabyte = std::int64_t(1) << 20;

// The context menu in the window's colours: the panel's fill and edge, its text, a gold wash on
// the entry under the pointer, disabled entries as the disabled Play label.
QString menuStyle() {
    return QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: 5px 0px; }"
                          "QMenu::item { background-color: transparent; padding: 5px 28px 5px 28px; }"
                          "QMenu::item:selected { background-color: %4; color: %5; }"
                          "QMenu::item:disabled { color: %6; }"
                          "QMenu::separator { height: 1px; background-color: %7; margin: 5px 12px; }"
                          "QMenu::indicator { width: 14px; height: 14px; margin-left: 8px; }")
        .arg(Theme::panel.css(), Theme::text.css(), Theme::edge.opacity(0.85).css(),
             Theme::gold.opacity(0.22).css(), Theme::gold.css(), Theme::muted.opacity(0.6).css(),
             Theme::edge.opacity(0.5).css());
}

} // namespace

const std::vector<std::int64_t>& LauncherView::speedChoices() {
    static const std::vector<std::int64_t> choices = {
        0, 1 * megabyte, 2 * megabyte, 5 * megabyte, 10 * megabyte, 25 * megabyte, 50 * megabyte};
    return choices;
}

LauncherView::LauncherView(bool scrolls, QWidget* parent)
    : QWidget(parent), notes_(new NotesView(QString())), status_(new StatusColumn(this)),
      play_(new PlayButton(
          false, [this] { emit playRequested(); }, this)),
      ring_(new FocusRing(this)) {
    setFixedSize(Backdrop::width, Backdrop::height);
    const QRect notesArea = Backdrop::notesArea();
    if (scrolls) {
        scroll_ = new NotesScroll(this);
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
    connect(status_->resume(), &QAbstractButton::clicked, this, &LauncherView::resumeRequested);
    connect(status_->downloadPage(), &QAbstractButton::clicked, this, &LauncherView::downloadPageRequested);

    buildMenu();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    refresh();
}

void LauncherView::buildMenu() {
    menu_ = new QMenu(this);
    menu_->setStyleSheet(menuStyle());
    menu_->setFont(Theme::body(15));

    // Also by its shortcut, with the menu closed: the action belongs to the window as well.
    repair_ = menu_->addAction(QStringLiteral("Verify and repair game files…"));
    repair_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    repair_->setShortcutContext(Qt::WindowShortcut);
    addAction(repair_);
    connect(repair_, &QAction::triggered, this, &LauncherView::repairRequested);
    menu_->addSeparator();

    pause_ = menu_->addAction(QStringLiteral("Pause download"));
    connect(pause_, &QAction::triggered, this, &LauncherView::pauseRequested);
    resume_ = menu_->addAction(QStringLiteral("Resume download"));
    connect(resume_, &QAction::triggered, this, &LauncherView::resumeRequested);
    speedMenu_ = menu_->addMenu(QStringLiteral("Download speed"));
    speeds_ = new QActionGroup(speedMenu_);
    speeds_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const std::int64_t speed : speedChoices()) {
        QAction* choice =
            speedMenu_->addAction(speed == 0 ? QStringLiteral("Unlimited") : Wording::speed(speed));
        choice->setCheckable(true);
        choice->setData(qint64(speed));
        speeds_->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, speed] { emit speedLimitChosen(speed); });
    }
    showSpeedLimit(0);
    beta_ = menu_->addAction(QStringLiteral("Beta builds"));
    beta_->setCheckable(true);
    connect(beta_, &QAction::triggered, this, &LauncherView::betaChosen);
    menu_->addSeparator();

    copy_ = menu_->addAction(QStringLiteral("Copy this message"));
    connect(copy_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(Wording::progressLine(state_).trimmed()); });
    logFolder_ = menu_->addAction(QStringLiteral("Open the log folder"));
    connect(logFolder_, &QAction::triggered, this, &LauncherView::logFolderRequested);
}

void LauncherView::showSpeedLimit(qint64 bytesPerSecond) {
    for (QAction* choice : speeds_->actions())
        choice->setChecked(choice->data().toLongLong() == bytesPerSecond);
}

void LauncherView::contextMenuEvent(QContextMenuEvent* event) {
    menu_->popup(event->globalPos());
    event->accept();
}

bool LauncherView::usable(const QWidget* control) const {
    return control->isVisible() && control->isEnabled();
}

QWidget* LauncherView::focused() const {
    // The window's focus, which it keeps while another window is active.
    QWidget* control = window()->focusWidget();
    return control && isAncestorOf(control) ? control : nullptr;
}

std::vector<LauncherView::Stop> LauncherView::stops() const {
    std::vector<Stop> order;
    for (LinkButton* link : status_->bottomLinks())
        if (usable(link))
            order.push_back({link});
    if (usable(play_))
        order.push_back({play_});
    // The notes' links as they are read: row by row, then along the row.
    QList<NoteText*> texts = notes_->findChildren<NoteText*>();
    const auto place = [this](const NoteText* text) { return text->mapTo(notes_, QPoint(0, 0)); };
    std::stable_sort(texts.begin(), texts.end(), [&](const NoteText* a, const NoteText* b) {
        const QPoint pa = place(a), pb = place(b);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (NoteText* text : texts)
        if (usable(text))
            for (int link = 0; link < text->linkCount(); ++link)
                order.push_back({text, link});
    return order;
}

void LauncherView::focusStop(const Stop& stop) {
    if (auto* text = qobject_cast<NoteText*>(stop.control)) {
        text->focusLink(stop.link);
        if (scroll_) {
            const QRect box = text->linkBox(stop.link);
            const QPoint centre = text->mapTo(notes_, box.center());
            scroll_->ensureVisible(centre.x(), centre.y(), box.width() / 2 + linkMargin,
                                   box.height() / 2 + linkMargin);
        }
    }
    stop.control->setFocus(Qt::TabFocusReason);
    // From one link of a text to the next the focus stays where it was: the ring moves all the same.
    focusMoved(stop.control);
}

bool LauncherView::focusNextPrevChild(bool next) {
    QWidget* current = focused();
    // The focused control has been hidden or disabled, and the toolkit asks where the focus goes.
    // Left where it is, it would stay on a control no one sees, which would take Return and Space.
    // While a state is laid out the end of the layout decides, with Play as that state has it.
    if (current && !usable(current)) {
        if (!refreshing_)
            rehome(current);
        return true;
    }
    tabbed_ = true;
    const std::vector<Stop> order = stops();
    if (order.empty())
        return false;
    Stop at{current};
    if (auto* text = qobject_cast<NoteText*>(current))
        at.link = text->focusedLink();
    const auto found = std::find(order.begin(), order.end(), at);
    std::size_t index = next ? 0 : order.size() - 1;
    if (found != order.end())
        index = (std::size_t(found - order.begin()) + (next ? 1 : order.size() - 1)) % order.size();
    focusStop(order[index]);
    return true;
}

void LauncherView::rehome(QWidget* lost) {
    QWidget* to = usable(play_) ? play_ : nullptr;
    if (!to) {
        // The bar's controls in the order Tab takes them, from the one after the control lost (from
        // the first for a link in the notes); never into the notes, which would scroll under the
        // player and take Return from Play once it can play.
        std::vector<QWidget*> bar;
        for (LinkButton* link : status_->bottomLinks())
            bar.push_back(link);
        bar.push_back(play_);
        const auto at = std::find(bar.begin(), bar.end(), lost);
        const std::size_t from = at == bar.end() ? 0 : std::size_t(at - bar.begin()) + 1;
        for (std::size_t i = 0; i < bar.size() && !to; ++i) {
            QWidget* control = bar[(from + i) % bar.size()];
            if (control != lost && usable(control))
                to = control;
        }
    }
    if (to) {
        focusStop({to});
        return;
    }
    homeless_ = true;
    if (QWidget* still = focused())
        still->clearFocus();
    focusMoved(nullptr);
}

void LauncherView::focusMoved(QWidget* now) {
    if (!now || !isAncestorOf(now)) {
        ring_->follow(nullptr);
        return;
    }
    // Only Tab focuses a control here; the toolkit also hands focus to the first one when the
    // window becomes active, and Return would then press a control that nothing shows as focused.
    if (!tabbed_) {
        now->clearFocus();
        return;
    }
    homeless_ = false;
    if (keyed_ != now) {
        if (keyed_)
            keyed_->removeEventFilter(this);
        keyed_ = now;
        keyed_->installEventFilter(this);
    }
    // Around Play's face, not the room its glow takes.
    QRect box = now == play_ ? play_->face() : QRect();
    if (auto* text = qobject_cast<NoteText*>(now)) {
        if (text->focusedLink() < 0)
            text->focusLink(0);
        box = text->linkBox(text->focusedLink());
    }
    ring_->follow(now, box);
}

bool LauncherView::eventFilter(QObject* watched, QEvent* event) {
    // Nothing shows which control has the focus (a notes link scrolled out of sight): Return is the
    // window's default action, as with nothing focused, and goes on to Play's shortcut.
    if (watched == keyed_ && event->type() == QEvent::ShortcutOverride && !ring_->isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LauncherView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (focusWidget() || homeless_)) {
        tabbed_ = false;
        homeless_ = false;
        if (focusWidget())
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
    // The focused control, which the new state may hide, disable or (a notes link) delete.
    const QPointer<QWidget> before = focused();
    const bool hadFocus = before;
    refreshing_ = true;
    notes_->setMarkdown(state_.notes);
    if (!scroll_)
        notes_->resize(notes_->width(), std::max(notes_->heightForWidth(notes_->width()), 0));

    status_->show(state_, columnWidth);
    const int contentHeight = status_->height() - 2 * StatusColumn::inset;
    status_->move(barInset - StatusColumn::inset, barCentre - contentHeight / 2 - StatusColumn::inset);

    play_->setEnabled(StatusRules::playEnabled(state_.phase, state_.canPlay));
    repair_->setEnabled(StatusRules::repairAvailable(state_.phase));
    pause_->setVisible(StatusRules::pauseAvailable(state_.phase));
    resume_->setVisible(StatusRules::showsResume(state_));
    copy_->setEnabled(!state_.status.isEmpty() || !state_.detail.isEmpty());
    beta_->setChecked(state_.channel == QLatin1String(ChannelSetting::beta));
    refreshing_ = false;

    QWidget* now = focused();
    if ((hadFocus && (!now || !usable(now))) || (homeless_ && !now && usable(play_)))
        rehome(now ? now : before.data());
    // The ring goes with what it surrounds, wherever the new state put it.
    focusMoved(QApplication::focusWidget());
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
