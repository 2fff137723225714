#include "interface/UpdaterBinding.h"

#include <QMetaObject>

#include "interface/LauncherView.h"
#include "interface/StatusRules.h"
#include "updater/Updater.h"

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
}
