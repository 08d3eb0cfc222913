#pragma once

// Names of the single-instance service. The values two processes must agree on (the mark, the
// instance name) belong to the instance channel: toolkit/platform/instance_channel.h and
// toolkit/handoff_message.h.

#include <string_view>

namespace qf {

inline constexpr std::string_view single_instance_service_name = "single-instance";

} // namespace qf
