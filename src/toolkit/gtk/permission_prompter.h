#pragma once

// The engine's permission requests of one window (microphone, camera, screen, location, clipboard,
// pointer lock), answered from the user's remembered choices or by a dialog modal to the window.
//
// WebKitGTK does not say which frame a request comes from, nor its origin: the requester is taken
// to be the top-level page, by the view's address. Frames are kept out before they reach this:
// the engine's permissions policy refuses every cross-origin frame the page has not delegated to
// with an `allow` attribute, and subframe_permission_guard_script makes the same calls in every
// frame (delegated or same-origin) fail before they reach the engine.

#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/permission_prompt_queue.h"
#include "toolkit/site_permissions.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qf::gtk {

struct PermissionPrompterOptions {
    std::string app_name; // the question's subject: "<app_name> wants to use your microphone"
    std::string app_origin; // the only origin ever asked; empty refuses every request
    std::filesystem::path file; // the remembered answers; written atomically after each one
};

class PermissionPrompter {
public:
    // Main thread. The window outlives this object.
    PermissionPrompter(PermissionPrompterOptions, GtkWindow* parent);
    // Refuses every request still waiting and closes the dialog.
    ~PermissionPrompter();
    PermissionPrompter(PermissionPrompter const&) = delete;
    PermissionPrompter& operator=(PermissionPrompter const&) = delete;

    // Main thread, from the view's "permission-request". Returns TRUE when the request is answered
    // now or later; FALSE for kinds that others handle (notifications: the notification script),
    // which the engine then refuses by default.
    gboolean handle(WebKitWebView*, WebKitPermissionRequest*);

    // Main thread, from the view's "query-permission-state" (navigator.permissions.query): the
    // page learns what the user answered, so it need not ask to find out. FALSE for names the
    // shell does not remember, which the engine answers itself.
    gboolean query(WebKitPermissionStateQuery*);

private:
    void show(PermissionQuestion const&);
    void on_response(gint response);
    // Answers the queue's requests from the store for as long as the next question is already
    // answered there (microphone and camera together after one of them was blocked), then shows
    // the first that is not.
    void advance(std::optional<PermissionQuestion> next);
    void answer(std::vector<PermissionPromptQueue::Ticket> const&, PermissionAnswer);
    PermissionStore& store();

    PermissionPrompterOptions m_options;
    GtkWindow* m_parent;
    std::optional<PermissionStore> m_store; // read at the first request
    PermissionPromptQueue m_queue;
    PermissionPromptQueue::Ticket m_next_ticket { 0 };
    std::map<PermissionPromptQueue::Ticket, GObjectPtr<WebKitPermissionRequest>> m_waiting;
    GtkWidget* m_dialog { nullptr };
};

} // namespace qf::gtk
