#pragma once

// application/x-www-form-urlencoded parsing and serializing, as the URL Standard defines them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf::url {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

// Split at "&", skip empty pieces, split at the first "=", "+" becomes a space, percent-decode,
// UTF-8 decode with replacement.
[[nodiscard]] NameValueList form_urlencoded_parse(std::string_view input);

// Serializes pairs with the application/x-www-form-urlencoded percent-encode set, space as "+",
// upper-case hexadecimal.
[[nodiscard]] std::string form_urlencoded_serialize(NameValueList const& pairs);
[[nodiscard]] std::string form_urlencoded_serialize_component(std::string_view value);

} // namespace qf::url
