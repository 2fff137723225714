#include "interface/UpdaterBinding.h"

#include <memory>

#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include "interface/LauncherView.h"
#include "interface/SpeedSetting.h"
#include "interface/StatusRules.h"
#include "platform/ActivityLog.h"
#include "updater/ChannelSetting.h"
#include "updater/Recheck.h"
#include "updater/Updater.h"
#include "updater/UserSettings.h"
#include "updater/Wording.h"

namespace {

// Tells the recheck when the window is activated.
class Activation : public QObject {
public:
    Activation(QObject* parent, Recheck* recheck) : QObject(parent), recheck_(recheck) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && recheck_)
            recheck_->activated();
        return false;
    }

private:
    QPointer<Recheck> recheck_; // goes with the updater
};

} // namespace

void bindToUpdater(LauncherView& view, Updater& updater) {
    view.display(updater.state());
    QObject::connect(&updater, &Updater::changed, &view,
                     [&view, &updater] { view.display(updater.state()); });
    QObject::connect(&view, &LauncherView::playRequested, &updater, [&updater] { updater.play(); });
    QObject::connect(&view, &LauncherView::downloadPageRequested, &updater,
                     [&updater] { updater.openUpdatePage(); });
    QObject::connect(&view, &LauncherView::tryAgainRequested, &updater, [&updater] {
        QMetaObject::invokeMethod(
            &updater, [&updater] { updater.check(); }, Qt::QueuedConnection);
    });
    QObject::connect(&view, &LauncherView::repairRequested, &updater, [&updater] {
        // Asked again when it runs: two quick presses start one repair.
        QMetaObject::invokeMethod(
            &updater,
            [&updater] {
                if (StatusRules::repairAvailable(updater.state().phase))
                    updater.repair();
            },
            Qt::QueuedConnection);
    });

    // The speed the player chose last time holds from the start.
    updater.setSpeedLimit(SpeedSetting::read());
    view.showSpeedLimit(updater.speedLimit());
    QObject::connect(&view, &LauncherView::pauseRequested, &updater, [&updater] { updater.pauseDownload(); });
    QObject::connect(&view, &LauncherView::resumeRequested, &updater, [&updater] {
        // A paused download goes on through a check, which takes what staging kept. Asked again
        // when it runs: two quick presses start one check.
        QMetaObject::invokeMethod(
            &updater,
            [&updater] {
                if (updater.state().outcome == UpdaterState::Outcome::paused)
                    updater.check();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(&view, &LauncherView::speedLimitChosen, &updater, [&updater](qint64 bytesPerSecond) {
        updater.setSpeedLimit(bytesPerSecond);
        SpeedSetting::write(updater.speedLimit());
    });
    // The beta switch shows at once: a check now, or once the one under way has ended; never over a
    // download the player paused.
    auto choicePending = std::make_shared<bool>(false);
    const auto checkForChoice = [&updater, choicePending] {
        if (!*choicePending || updater.busy() || updater.busyWithSwap())
            return;
        *choicePending = false;
        if (updater.state().outcome != UpdaterState::Outcome::paused)
            updater.check();
    };
    QObject::connect(&updater, &Updater::changed, &updater, [&updater, choicePending, checkForChoice] {
        // After the change, not within it: the operation that ended finishes first.
        if (*choicePending)
            QMetaObject::invokeMethod(&updater, checkForChoice, Qt::QueuedConnection);
    });
    QObject::connect(
        &view, &LauncherView::betaChosen, &updater, [&updater, choicePending, checkForChoice](bool on) {
            updater.setChannel(on ? std::optional<std::string>(ChannelSetting::beta) : std::nullopt);
            if (!ChannelSetting::write(updater.channel()))
                ActivityLog::write(Wording::channelNotKept(UserSettings::path()).toStdString());
            *choicePending = true;
            QMetaObject::invokeMethod(&updater, checkForChoice, Qt::QueuedConnection);
        });
    QObject::connect(&view, &LauncherView::logFolderRequested, &updater,
                     [&updater] { updater.openLogFolder(); });

    // An open window stays current: checked again now and then, and when it comes back to the front.
    auto* recheck = new Recheck(updater, Recheck::configured());
    view.installEventFilter(new Activation(&view, recheck));
}
