#pragma once

// Who started a navigation or an open, as the engine reports it: a person's click or key press, or
// a script's doing. The window reports it with each navigation; the opener lets a gesture through
// where it holds a script back.

namespace qf {

enum class NavigationInitiator : unsigned char {
    Page, // a script, a redirect, or anything not known to come from the user
    UserGesture, // the user clicked or pressed a key for it
};

} // namespace qf
