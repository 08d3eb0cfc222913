/*
 * Answers WebKit's permission requests and state queries from the stored decisions, and asks the
 * user where these leave the matter open. A request that needs asking gets a ticket; the queue
 * orders the questions while m_waiting keeps the request objects alive under their tickets. One
 * dialog is shown at a time, and its response settles the current question, answers the tickets
 * tied to it and moves on to the next. The store is shared by every path, so an answer just given
 * counts for the questions still queued.
 */
#include "toolkit/gtk/permission_prompter.h"

#include "url/url.h"

#include <utility>

namespace qf::gtk {

namespace {

// The dialog's buttons, with mnemonics so the keyboard answers as quickly as the mouse.
constexpr char const* allow_label = "_Allow";
constexpr char const* block_label = "_Block";

// Maps a request to the kind the store knows, or to nothing for other request types, which
// handle() then leaves unanswered.
std::optional<SitePermission> kind_of(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Tested before audio and video, so that a display request is never taken for a camera or
        // microphone request.
        if (webkit_user_media_permission_is_for_display_device(media))
            return SitePermission::ScreenSharing;
        bool const audio = webkit_user_media_permission_is_for_audio_device(media);
        bool const video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video)
            return SitePermission::MicrophoneAndCamera;
        if (video)
            return SitePermission::Camera;
        return SitePermission::Microphone;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return SitePermission::Location;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return SitePermission::ClipboardRead;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return SitePermission::PointerLock;
    return std::nullopt;
}

// Gives an empty origin when the view has no address or it does not parse; the decision functions
// receive that as it is.
std::string origin_of(WebKitWebView* view)
{
    char const* uri = webkit_web_view_get_uri(view);
    if (!uri)
        return {};
    auto const parsed = url::Url::parse(uri);
    return parsed ? parsed->origin() : std::string {};
}

void apply(WebKitPermissionRequest* request, PermissionAnswer answer)
{
    if (answer == PermissionAnswer::Allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

} // namespace

PermissionPrompter::PermissionPrompter(PermissionPrompterOptions options, GtkWindow* parent)
    : m_options(std::move(options))
    , m_parent(parent)
{
}

// Denies whatever still waits, so no request is left without an answer.
PermissionPrompter::~PermissionPrompter()
{
    answer(m_queue.drain(), PermissionAnswer::Block);
    if (m_dialog) {
        // The handler holds a raw pointer to this object, so it is disconnected before the dialog
        // goes.
        g_signal_handlers_disconnect_by_data(m_dialog, this);
        gtk_widget_destroy(m_dialog);
    }
}

PermissionStore& PermissionPrompter::store()
{
    // The file is read at the first decision, not at construction; after that the copy in memory
    // is used.
    if (!m_store)
        m_store = PermissionStore::load(m_options.file);
    return *m_store;
}

gboolean PermissionPrompter::handle(WebKitWebView* view, WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        auto const verdict = decide_device_names(origin_of(view), RequestFrame::Top, m_options.app_origin, store());
        // No dialog exists for device names, so any verdict other than Allow is a denial.
        apply(request, verdict == PermissionVerdict::Allow ? PermissionAnswer::Allow : PermissionAnswer::Block);
        return TRUE;
    }
    auto const kind = kind_of(request);
    // FALSE tells the caller that the request was not answered here.
    if (!kind)
        return FALSE;
    PermissionRequest const asked { *kind, origin_of(view), RequestFrame::Top };
    switch (decide_permission(asked, m_options.app_origin, store())) {
    case PermissionVerdict::Allow:
        apply(request, PermissionAnswer::Allow);
        return TRUE;
    case PermissionVerdict::Block:
        apply(request, PermissionAnswer::Block);
        return TRUE;
    case PermissionVerdict::Ask:
        break;
    }
    // Taken for each request that gets this far, even one the queue then refuses, so a number is
    // not handed out twice.
    auto const ticket = m_next_ticket++;
    PermissionQuestion question { asked.origin, asked.kind };
    switch (m_queue.add(question, ticket)) {
    case PermissionPromptQueue::Added::Refused:
        apply(request, PermissionAnswer::Block);
        return TRUE;
    case PermissionPromptQueue::Added::Waits:
        // The added reference keeps the request alive after this handler returns, until answer()
        // erases the entry.
        m_waiting.emplace(
            ticket, GObjectPtr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
        return TRUE;
    case PermissionPromptQueue::Added::AskNow:
        // Stored before the dialog is shown, so the request can be found by its ticket when the
        // response arrives.
        m_waiting.emplace(
            ticket, GObjectPtr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
        show(question);
        return TRUE;
    }
    return TRUE;
}

gboolean PermissionPrompter::query(WebKitPermissionStateQuery* query)
{
    auto const kind = permission_from_query_name(webkit_permission_state_query_get_name(query));
    if (!kind)
        return FALSE;
    // Stays empty when the query carries no origin, and is decided on in that form.
    std::string origin;
    if (WebKitSecurityOrigin* requester = webkit_permission_state_query_get_security_origin(query)) {
        g_autofree char* text = webkit_security_origin_to_string(requester);
        if (text)
            origin = text;
    }
    switch (decide_permission(PermissionRequest { *kind, origin, RequestFrame::Top }, m_options.app_origin, store())) {
    case PermissionVerdict::Allow:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        break;
    case PermissionVerdict::Block:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        break;
    // A query only reports the state: an open decision is given back as prompt, without a dialog
    // or a queue entry.
    case PermissionVerdict::Ask:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
        break;
    }
    return TRUE;
}

void PermissionPrompter::show(PermissionQuestion const& question)
{
    std::string const text = permission_question(m_options.app_name, question.kind);
    // The text goes through %s because the function takes a format, and a percent sign in the app
    // name would otherwise be read as one.
    m_dialog = gtk_message_dialog_new(m_parent,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", text.c_str());
    // The title repeats the question: window lists and assistive technology show it.
    gtk_window_set_title(GTK_WINDOW(m_dialog), text.c_str());
    gtk_dialog_add_buttons(
        GTK_DIALOG(m_dialog), block_label, GTK_RESPONSE_REJECT, allow_label, GTK_RESPONSE_ACCEPT, nullptr);
    // A stray Enter must not hand out the microphone.
    gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_REJECT);
    g_signal_connect(m_dialog, "response",
        G_CALLBACK(+[](GtkDialog*, gint response, PermissionPrompter* self) { self->on_response(response); }), this);
    gtk_widget_show(m_dialog);
}

void PermissionPrompter::on_response(gint response)
{
    // Cleared first, since advance() below may put the next dialog into m_dialog.
    GtkWidget* dialog = std::exchange(m_dialog, nullptr);
    if (dialog) {
        g_signal_handlers_disconnect_by_data(dialog, this);
        gtk_widget_destroy(dialog);
    }
    // Read before settle(), which ends the current question and brings up the next.
    auto const question = m_queue.current();
    auto settled = m_queue.settle();
    // Closing the dialog without choosing refuses this time and asks again next time.
    auto const chosen = response == GTK_RESPONSE_ACCEPT ? std::optional(PermissionAnswer::Allow)
        : response == GTK_RESPONSE_REJECT               ? std::optional(PermissionAnswer::Block)
                                                        : std::nullopt;
    // Only a pressed button is remembered. Closing the dialog leaves chosen empty: the tickets are
    // denied below, but nothing is stored.
    if (question && chosen) {
        store().remember(question->origin, question->kind, *chosen);
        // A failed write is not the user's problem now: the answer holds for this run and the
        // user is asked again after a restart.
        ignore_failure(store().save(m_options.file));
    }
    answer(settled.tickets, chosen.value_or(PermissionAnswer::Block));
    // Must follow remember(), because the next question is decided against the updated store.
    advance(std::move(settled.next));
}

// Goes through the queue until a question really needs the user. If the store now blocks the
// second question and leaves the third open, the second's tickets are denied without a dialog and
// the third is shown; on_response() continues from there.
void PermissionPrompter::advance(std::optional<PermissionQuestion> next)
{
    while (next) {
        auto const verdict = decide_permission(
            PermissionRequest { next->kind, next->origin, RequestFrame::Top }, m_options.app_origin, store());
        if (verdict == PermissionVerdict::Ask) {
            show(*next);
            return;
        }
        auto settled = m_queue.settle();
        answer(
            settled.tickets, verdict == PermissionVerdict::Allow ? PermissionAnswer::Allow : PermissionAnswer::Block);
        next = std::move(settled.next);
    }
}

void PermissionPrompter::answer(std::vector<PermissionPromptQueue::Ticket> const& tickets, PermissionAnswer given)
{
    for (auto ticket : tickets) {
        auto const found = m_waiting.find(ticket);
        // A ticket without a stored request is skipped.
        if (found == m_waiting.end())
            continue;
        apply(found->second.get(), given);
        // Erasing drops the reference held since handle() and ensures that a request is answered
        // only once.
        m_waiting.erase(found);
    }
}

} // namespace qf::gtk
