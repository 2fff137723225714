#pragma once

class LauncherView;
class Updater;

// Ties a view to the updater: the view draws each state the updater reaches, and its controls
// call the updater (a check or a repair as a task of its own, once the event that asked for it has
// been handled). Both must outlive the window's event loop.
void bindToUpdater(LauncherView& view, Updater& updater);
