// The app address moravend://app: every request of the page is answered from
// the embedded files, and nothing else is served.
#include "shell/gtk_internal.hpp"
#include "shell/shell_internal.hpp"

namespace shell {

namespace {

constexpr const char* kScheme = "moravend";

}  // namespace

// The context keeps a bare pointer to this object and has no destroy callback for it, so the
// object must outlive any request made through the context.
void GtkApp::install_scheme() {
  webkit_web_context_register_uri_scheme(
      web_context_, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Starts out as the refusal, so a missing or foreign address ends in the same not-found answer
  // as a failed lookup.
  Result<Asset> asset = std::unexpected("only " + std::string(kLocalContent) + " is served");
  if (uri != nullptr && is_local_origin(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path becomes "", which the asset server answers with index.html.
    asset = shell::serve(context_.assets, path != nullptr ? path : "");
  }
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The page may read the body after this method returns, so the bytes move to a heap string that
  // is deleted with the last reference to the GBytes.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // The page's fetch() sees only real headers; no policy header is among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  // The response takes over the headers, so they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references held here; the request and the stream keep their own as long as
  // they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell
