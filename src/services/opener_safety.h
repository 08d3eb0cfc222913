#pragma once

// What a page may get the desktop to open. Web addresses, mail and telephone are safe to hand to
// a default program; any other scheme (file, smb, search-ms, javascript, data, custom schemes)
// could open a local file or start a program.

#include "url/url.h"

#include <string_view>

namespace qf {

[[nodiscard]] bool is_safe_external_scheme(std::string_view scheme);

// Mail programs honour fields ("attach", "attachment", "file") that add a file from the user's
// disk to the new message. True for any mail address in which some mail program could read one:
// in the query or after "#", percent-encoded, in any case.
[[nodiscard]] bool is_mail_with_attachment(url::Url const&);

// A safe scheme, and no mail address that asks for an attachment.
[[nodiscard]] bool is_safe_external_target(url::Url const&);

} // namespace qf
