/*
 * Acts on a toast click by its kind: reveal a file, cancel a download or, for any other kind,
 * raise the main window.
 */
#include "main/toast_click.h"

#include "main/main_window_label.h"
#include "toolkit/app.h"
#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/notifier.h"

#include <filesystem>

namespace qf {

void on_toast_clicked(App& app, ToastClicked const& clicked, ExternalOpener* opener)
{
    if (clicked.click == ToastClick::RevealFile) {
        if (opener && !clicked.file.empty()) {
            std::filesystem::path const file(clicked.file);
            // The file manager gets the folder and the file to pick out in it: /home/a/b.pdf gives
            // /home/a and that full path.
            ignore_failure(opener->reveal(file.parent_path().string(), { file.string() }));
        }
        // Returns even when nothing could be revealed, so this kind of click never raises the
        // window.
        return;
    }
    if (clicked.click == ToastClick::CancelDownload) {
        // Downloads start from the main window's pages.
        if (auto* window = app.window(main_window_label))
            ignore_failure(window->cancel_download(clicked.download));
        return;
    }
    if (auto* window = app.window(main_window_label)) {
        ignore_failure(window->show());
        ignore_failure(window->set_focus());
    }
}

} // namespace qf
