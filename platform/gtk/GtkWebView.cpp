#include "platform/gtk/GtkWebView.h"

#include <cstring>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvanthe::platform {

struct GtkWebView::State {
  GtkWidget* Container = nullptr;  // our reference; the window holds another once added
  WebKitWebView* View = nullptr;
  WebKitUserContentManager* Content = nullptr;
  GCancellable* Cancellable = nullptr;
  iplug::IWebViewListener* Listener = nullptr;
  std::function<void(const std::string&)> Observer;
  guint ReadySource = 0;
  bool Ready = false;
  bool LoadFailed = false;
  int LoadedCount = 0;
};

namespace {

using State = GtkWebView::State;

// The page function the framework relies on, posting through our script message channel.
std::string SendMsgScript() {
  return std::string("function IPlugSendMsg(m) {window.webkit.messageHandlers.") + GtkWebView::kMessageChannel +
         ".postMessage(m);}\n";
}

gboolean AnnounceReady(gpointer data) {
  auto* state = static_cast<State*>(data);
  state->ReadySource = 0;
  state->Ready = true;
  if (state->Listener) state->Listener->OnWebViewReady();
  return G_SOURCE_REMOVE;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value) return;
  char* json = jsc_value_to_json(value, 0);
  if (!json) return;  // undefined, functions and the like have no JSON form
  const std::string text(json);
  g_free(json);
  if (state->Listener) state->Listener->OnMessageFromWebView(text.c_str());
  if (state->Observer) state->Observer(text);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    state->LoadFailed = false;
  } else if (event == WEBKIT_LOAD_FINISHED && !state->LoadFailed) {
    ++state->LoadedCount;
    if (state->Listener) state->Listener->OnWebContentLoaded();
  }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<State*>(data)->LoadFailed = true;
  return FALSE;  // let WebKit show its error page
}

// Pages must never leave the view: no new windows, and links to elsewhere are not followed inside
// the editor.
GtkWidget* OnCreateWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

struct ScriptCall {
  iplug::IWebView::CompletionHandler Completion;
};

void OnScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) {
    if (value) g_object_unref(value);
    return;  // the view is gone
  }
  std::string text;
  if (value) {
    if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
    g_object_unref(value);
  }
  if (call->Completion) call->Completion(text);
}

struct SnapshotCall {
  GtkWebView::SnapshotHandler Handler;
};

bool SurfaceToRgba(cairo_surface_t* surface, RgbaImage& image) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_t* pixels = nullptr;
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    pixels = cairo_surface_reference(surface);
  } else {
    // Anything else is drawn into an image surface first.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_t* probe = cairo_create(surface);
    cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
    cairo_destroy(probe);
    pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
    cairo_t* cr = cairo_create(pixels);
    cairo_set_source_surface(cr, surface, -x1, -y1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(pixels);
  const int width = cairo_image_surface_get_width(pixels);
  const int height = cairo_image_surface_get_height(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  const unsigned char* data = cairo_image_surface_get_data(pixels);
  if (width <= 0 || height <= 0 || !data) {
    cairo_surface_destroy(pixels);
    return false;
  }
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    uint8_t* out = image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      // Cairo keeps a pixel as one native 32-bit word 0xAARRGGBB.
      const uint32_t argb = row[x];
      out[4 * x + 0] = static_cast<uint8_t>(argb >> 16);
      out[4 * x + 1] = static_cast<uint8_t>(argb >> 8);
      out[4 * x + 2] = static_cast<uint8_t>(argb);
      out[4 * x + 3] = 255;
    }
  }
  cairo_surface_destroy(pixels);
  return true;
}

void OnSnapshotFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) {
    if (surface) cairo_surface_destroy(surface);
    return;
  }
  RgbaImage image;
  const bool ok = SurfaceToRgba(surface, image);
  if (surface) cairo_surface_destroy(surface);
  if (call->Handler) call->Handler(ok, image);
}

guint KeyValForCode(int keyCode) {
  if (keyCode == 32) return GDK_KEY_space;
  if (keyCode >= 48 && keyCode <= 57) return GDK_KEY_0 + static_cast<guint>(keyCode - 48);
  if (keyCode >= 65 && keyCode <= 90) return GDK_KEY_a + static_cast<guint>(keyCode - 65);
  return 0;
}

// The page keeps its settings through its own requests, never in the web engine's storage: an
// ephemeral context writes no caches or site data. The default one would write them into
// $XDG_DATA_HOME/<program name>, which for the application is "corvanthe", the per-user
// resources folder. One per process, as the default context is.
WebKitWebContext* SharedWebContext() {
  static WebKitWebContext* const context = webkit_web_context_new_ephemeral();
  return context;
}

}  // namespace

GtkWebView::GtkWebView() : mState(std::make_unique<State>()) {
  State& s = *mState;
  s.Cancellable = g_cancellable_new();
  // A layout does not grow to its child's size, so the framework can place the page freely while
  // the window decides the container's size.
  s.Container = gtk_layout_new(nullptr, nullptr);
  g_object_ref_sink(s.Container);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(OnScriptMessage), &s);
  webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);
  s.View = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                        SharedWebContext(), nullptr));
  // Our own references: the window may destroy the widgets before this object goes.
  g_object_ref_sink(s.View);
  s.Content = content;

  WebKitSettings* settings = webkit_web_view_get_settings(s.View);
  // The page is ours and local: it needs neither plug-ins nor pop-ups, and the editor must draw
  // on machines without a GPU (virtual displays, remote sessions).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  g_signal_connect(s.View, "load-changed", G_CALLBACK(OnLoadChanged), &s);
  g_signal_connect(s.View, "load-failed", G_CALLBACK(OnLoadFailed), &s);
  g_signal_connect(s.View, "create", G_CALLBACK(OnCreateWindow), &s);

  AddUserScript(SendMsgScript());
  gtk_layout_put(GTK_LAYOUT(s.Container), GTK_WIDGET(s.View), 0, 0);
  gtk_widget_show_all(s.Container);
  // Ready on the next turn of the loop, as a browser view that is created asynchronously would be.
  s.ReadySource = g_idle_add(AnnounceReady, &s);
}

GtkWebView::~GtkWebView() {
  State& s = *mState;
  s.Listener = nullptr;
  s.Observer = nullptr;
  if (s.ReadySource) g_source_remove(s.ReadySource);
  g_cancellable_cancel(s.Cancellable);
  g_signal_handlers_disconnect_by_data(s.View, &s);
  g_signal_handlers_disconnect_by_data(s.Content, &s);
  webkit_user_content_manager_unregister_script_message_handler(s.Content, kMessageChannel);
  // Destroying the container takes it out of its window and destroys the view inside (both may be
  // destroyed already when their window went first).
  gtk_widget_destroy(s.Container);
  g_object_unref(s.Container);
  g_object_unref(s.View);
  g_object_unref(s.Content);
  g_object_unref(s.Cancellable);
}

GtkWidget* GtkWebView::GetWidget() const { return mState->Container; }
WebKitWebView* GtkWebView::GetWebKitView() const { return mState->View; }

void GtkWebView::SetListener(iplug::IWebViewListener* listener) {
  State& s = *mState;
  s.Listener = listener;
  // A listener that arrives after the view became ready still learns of it.
  if (listener && s.Ready && !s.ReadySource) s.ReadySource = g_idle_add(AnnounceReady, &s);
}

void GtkWebView::LoadFile(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return;
  }
  webkit_web_view_load_uri(mState->View, uri);
  g_free(uri);
}

void GtkWebView::LoadURL(const std::string& url) { webkit_web_view_load_uri(mState->View, url.c_str()); }

void GtkWebView::LoadHTML(const std::string& html) { webkit_web_view_load_html(mState->View, html.c_str(), nullptr); }

void GtkWebView::EvaluateJavaScript(const std::string& script, CompletionHandler completion) {
  auto* call = new ScriptCall{std::move(completion)};
  webkit_web_view_evaluate_javascript(mState->View, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, mState->Cancellable, OnScriptFinished, call);
}

void GtkWebView::AddUserScript(const std::string& script) {
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(mState->View), user);
  webkit_user_script_unref(user);
}

void GtkWebView::SetWebViewBounds(float x, float y, float width, float height, float /*scale*/) {
  // GTK sizes are logical pixels and GTK applies the display's scale itself, so the framework's
  // unscaled editor pixels are already what GTK wants.
  State& s = *mState;
  gtk_layout_move(GTK_LAYOUT(s.Container), GTK_WIDGET(s.View), static_cast<gint>(x), static_cast<gint>(y));
  gtk_widget_set_size_request(GTK_WIDGET(s.View), width > 1 ? static_cast<gint>(width) : 1,
                              height > 1 ? static_cast<gint>(height) : 1);
}

void GtkWebView::PostKeyToParentWindow(int keyCode, bool isUp) {
  // Only the window's accelerators and mnemonics see the key: handing it to the window's normal key
  // handling would bring it straight back to the page.
  if (isUp) return;
  GtkWidget* top = gtk_widget_get_toplevel(mState->Container);
  const guint keyval = KeyValForCode(keyCode);
  if (!keyval || !GTK_IS_WINDOW(top) || !gtk_widget_get_realized(top)) return;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
  event->key.keyval = keyval;
  event->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
  if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_window_activate_key(GTK_WINDOW(top), &event->key);
  gdk_event_free(event);
}

void GtkWebView::SetZoom(double zoom) {
  if (zoom > 0.0) webkit_web_view_set_zoom_level(mState->View, zoom);
}

void GtkWebView::FocusOnClick() {
  g_signal_connect(mState->View, "button-press-event", G_CALLBACK(+[](GtkWidget* view, GdkEventButton* event, gpointer) {
                     // A window embedded in another program's window gets the keyboard only when it asks.
                     GtkWidget* top = gtk_widget_get_toplevel(view);
                     if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_focus(window, event->time);
                     gtk_widget_grab_focus(view);
                     return FALSE;
                   }),
                   nullptr);
}

void GtkWebView::TakeSnapshot(SnapshotHandler handler) {
  auto* call = new SnapshotCall{std::move(handler)};
  webkit_web_view_get_snapshot(mState->View, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               mState->Cancellable, OnSnapshotFinished, call);
}

void GtkWebView::SetMessageObserver(std::function<void(const std::string&)> observer) {
  mState->Observer = std::move(observer);
}

int GtkWebView::LoadedCount() const { return mState->LoadedCount; }

}  // namespace corvanthe::platform
