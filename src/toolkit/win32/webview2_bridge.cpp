#include "toolkit/win32/webview2_bridge.h"

#include "toolkit/bridge_page.h"

namespace qf::win32 {

namespace {

// The channel is taken now, so that page scripts that replace it later change nothing. A
// message posted as JSON arrives as the value it spells; the shell posts strings only.
constexpr std::string_view webview2_transport = R"js(  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listenToChannel = channel.addEventListener.bind(channel);
  const receive = (take) => listenToChannel('message', (event) => {
    if (typeof event.data === 'string') take(event.data);
  });)js";

} // namespace

std::string webview2_internals_script()
{
    return top_frame_only(bridge_page_script(webview2_transport));
}

std::string top_frame_only(std::string_view script)
{
    // window.top cannot be redefined by any page, and comparing it works across origins. The
    // block keeps the script's own declarations out of the page's global scope, and the line
    // breaks keep a last-line comment from swallowing the closing brace.
    return "if (window === window.top) {\n" + std::string(script) + "\n}\n";
}

} // namespace qf::win32
