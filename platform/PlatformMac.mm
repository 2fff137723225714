// What the launcher asks of the desktop, on macOS: LaunchServices through AppKit.
#include "platform/Platform.h"

#import <AppKit/AppKit.h>

namespace {

NSString* toNSString(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

} // namespace

namespace Platform {

bool isApplicationRunning(const std::string& bundleId) {
    @autoreleasepool {
        NSString* identifier = toNSString(bundleId);
        if (identifier == nil)
            return false;
        for (NSRunningApplication* application in
             [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier])
            if (!application.terminated)
                return true;
        return false;
    }
}

void openApplication(const std::filesystem::path& bundle,
                     std::function<void(std::optional<std::string>)> done) {
    @autoreleasepool {
        NSURL* url = [NSURL fileURLWithPath:toNSString(bundle.string()) isDirectory:YES];
        NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
        // AppKit calls back on a queue of its own; the game runs on as its own process.
        [[NSWorkspace sharedWorkspace]
            openApplicationAtURL:url
                   configuration:configuration
               completionHandler:^(NSRunningApplication* _Nullable, NSError* _Nullable error) {
                 if (error == nil) {
                     done(std::nullopt);
                     return;
                 }
                 const char* description = error.localizedDescription.UTF8String;
                 done(std::string(description != nullptr ? description : "The application can't be opened."));
               }];
    }
}

void openURL(const std::string& url, std::function<void(std::optional<URLFailure>)> done) {
    bool opened = false;
    @autoreleasepool {
        NSString* text = toNSString(url);
        NSURL* address = text == nil ? nil : [NSURL URLWithString:text];
        // NO when no application opens addresses of its kind.
        opened = address != nil && [[NSWorkspace sharedWorkspace] openURL:address];
    }
    if (opened)
        done(std::nullopt);
    else
        done(URLFailure{true, {}});
}

} // namespace Platform
