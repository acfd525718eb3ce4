/*
 * Sorts an address into load, hand to the system or refuse. The tests run in that order and the
 * first match decides, so whatever matches none is refused.
 */
#include "shell/gtk/gtk_navigation.h"

#include "platform/open_with_system.h"
#include "shell/gtk/gtk_page_script.h"

namespace orvane::shell {

namespace {

// "http://localhost:5173/x" or "https://127.0.0.1/": the loopback host, any port.
bool is_loopback_page(std::string_view uri)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!uri.starts_with(scheme))
            continue;
        const std::string_view rest = uri.substr(scheme.size());
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find('@') != std::string_view::npos)   // "http://localhost:80@elsewhere/"
            return false;
        // "localhost:5173" is cut at the colon to "localhost"; without a colon the whole authority
        // is kept.
        const std::string_view host = authority.substr(0, authority.find(':'));
        // Compared whole, so a longer name that merely begins with "localhost" does not match.
        return host == "localhost" || host == "127.0.0.1";
    }
    return false;
}

}  // namespace

Navigation navigation_for(std::string_view uri)
{
    if (is_app_origin_uri(uri) || uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:"))
        return Navigation::Allow;
    if (is_loopback_page(uri))
        return Navigation::Allow;
    if (platform::openable_address(uri))
        return Navigation::OpenOutside;
    return Navigation::Refuse;
}

}  // namespace orvane::shell
