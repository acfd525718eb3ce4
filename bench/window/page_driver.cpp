// A page driver for scripts/bench-window, built only into the bench's copy of the window module
// (liborvane-window-bench.so, chosen with ORVANE_WINDOW_MODULE): the program's own window front end
// plus this. With ORVANE_BENCH_DRIVER=1 it listens on 127.0.0.1 (the port printed as
// "[bench-driver] listening on 127.0.0.1:PORT") for lines, each the body of an async JavaScript
// function run in the main window's page, and answers each with one line of JSON:
// {"ok":true,"value":...} or {"ok":false,"error":"..."}. Lines are run one after the other.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Connection {
    GSocketConnection* socket = nullptr;
    GDataInputStream* input = nullptr;
};

void read_next(Connection* connection);

void close_connection(Connection* connection)
{
    g_object_unref(connection->input);
    g_object_unref(connection->socket);
    delete connection;
}

void answer(Connection* connection, const std::string& line)
{
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection->socket));
    const std::string text = line + "\n";
    if (!g_output_stream_write_all(output, text.data(), text.size(), nullptr, nullptr, nullptr)) {
        close_connection(connection);
        return;
    }
    read_next(connection);
}

std::string json_string(const char* text)
{
    std::string result = "\"";
    for (const char* at = text; *at; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            result += escaped;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result + "\"";
}

// The main window's web view: the first toplevel whose child is one.
WebKitWebView* main_view()
{
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !found; item = item->next) {
        GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        if (child && WEBKIT_IS_WEB_VIEW(child))
            found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(toplevels);
    return found;
}

void on_called(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* connection = static_cast<Connection*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        const std::string message = json_string(error ? error->message : "no value");
        if (error)
            g_error_free(error);
        answer(connection, "{\"ok\":false,\"error\":" + message + "}");
        return;
    }
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    const std::string line = std::string("{\"ok\":true,\"value\":") + (json ? json : "null") + "}";
    g_free(json);
    g_object_unref(value);
    answer(connection, line);
}

void on_line(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* connection = static_cast<Connection*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) {
        close_connection(connection);
        return;
    }
    WebKitWebView* view = main_view();
    if (!view) {
        g_free(line);
        answer(connection, "{\"ok\":false,\"error\":\"no window\"}");
        return;
    }
    webkit_web_view_call_async_javascript_function(view, line, static_cast<gssize>(length), nullptr, nullptr,
                                                   nullptr, nullptr, on_called, connection);
    g_free(line);
}

void read_next(Connection* connection)
{
    g_data_input_stream_read_line_async(connection->input, G_PRIORITY_DEFAULT, nullptr, on_line, connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer)
{
    auto* connection = new Connection;
    connection->socket = G_SOCKET_CONNECTION(g_object_ref(socket));
    connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
    read_next(connection);
    return TRUE;
}

// At load, before the loop runs: the service is dispatched by the loop of the main thread.
__attribute__((constructor)) void start_page_driver()
{
    const char* wanted = std::getenv("ORVANE_BENCH_DRIVER");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return;
    GSocketService* service = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
        std::fprintf(stderr, "[bench-driver] cannot listen: %s\n", error->message);
        g_error_free(error);
    } else {
        g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
        g_socket_service_start(service);
        std::printf("[bench-driver] listening on 127.0.0.1:%u\n",
                    g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
        std::fflush(stdout);
        g_object_unref(bound);
    }
    g_object_unref(address);
    g_object_unref(loopback);
}

}  // namespace
