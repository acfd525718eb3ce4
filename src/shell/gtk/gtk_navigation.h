// Where a web view of the GTK window may go. The program's window shows only its own pages and the
// loopback pages its preview frames load; any other address goes to the user's browser instead, so
// a link in a page can never replace the program with a site the user cannot leave.
#pragma once
#include <string_view>

namespace orvane::shell {

enum class Navigation {
    Allow,            // the program's own pages, inline documents, loopback pages (the preview frames)
    OpenOutside,      // a web or mail address: handed to the user's default program, not loaded
    Refuse,           // anything else: neither loaded nor opened
};

Navigation navigation_for(std::string_view uri);

}  // namespace orvane::shell
