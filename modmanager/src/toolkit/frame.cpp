// The frame: panels along the window's edges, floating windows, the modal and repaint requests.
// Panels and auto-sized areas take their size from what they measured in the last frame; a
// change of it asks for one more frame, so the layout settles without input.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "brenvik/modmanager/toolkit/platform.hpp"
#include "imgui_bridge.hpp"

namespace brenvik::modmanager::toolkit {

void Waker::wake() const {
  if (!state_) return;
  state_->woken = true;
  const std::lock_guard lock(state_->mutex);
  if (state_->post) state_->post();
}

namespace {

using detail::FrameState;
using detail::Layout;
using detail::im;

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;

std::unique_ptr<Layout> window_layout(float bottom) {
  auto layout = std::make_unique<Layout>();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  layout->left = layout->x = start.x;
  layout->top = layout->y = start.y;
  layout->right = start.x + std::max(1.0f, ImGui::GetContentRegionAvail().x);
  layout->bottom = bottom;
  layout->used = {{start.x, start.y}, {start.x, start.y}};
  return layout;
}

enum class Edge { top, bottom, centre };

// One panel window over `area`; the height its content took, in pixels.
float panel(FrameState& state, std::string_view id, const Rect& area, Colour fill, FunctionRef<void(Ui&)> body) {
  ImGui::SetNextWindowPos(im(area.min));
  ImGui::SetNextWindowSize(im(Vec2{area.width(), std::max(1.0f, area.height())}));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, im(fill));
  const std::string name(id);
  // A panel of the window's own fill is not painted: the frame starts cleared to it (a software
  // renderer pays for every pixel painted twice).
  const ImGuiWindowFlags background = fill == state.theme.window_fill ? ImGuiWindowFlags_NoBackground : 0;
  ImGui::Begin(name.c_str(), nullptr, kPanelFlags | background);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  const float padding = ImGui::GetStyle().WindowPadding.y;
  state.ids.emplace_back(id);
  Ui ui(state, window_layout(area.max.y - padding));
  body(ui);
  state.ids.pop_back();
  const float start = area.min.y + padding;
  const Rect used = ui.used_rect();
  const float content = used.height() > 0.0f ? used.max.y - start : 0.0f;
  detail::record(state, ItemKind::panel, id, "", area, std::nullopt, fill);
  ImGui::End();
  return std::round(content + 2.0f * padding);
}

}  // namespace

void Frame::top_panel(std::string_view id, FunctionRef<void(Ui&)> body) {
  FrameState& s = *state_;
  const std::string key = std::string(id) + "#panel";
  const auto found = s.measured.find(key);
  const float height = found != s.measured.end() ? found->second : s.px(40.0f);
  const Rect area{s.remaining.min, {s.remaining.max.x, s.remaining.min.y + height}};
  const float measured = panel(s, id, area, s.theme.panel_fill, body);
  if (found == s.measured.end() || found->second != measured) {
    s.measured[key] = measured;
    s.repaint = true;
    s.unsettled = true;
  }
  s.remaining.min.y += height;
}

void Frame::bottom_panel(std::string_view id, FunctionRef<void(Ui&)> body) {
  FrameState& s = *state_;
  const std::string key = std::string(id) + "#panel";
  const auto found = s.measured.find(key);
  const float height = found != s.measured.end() ? found->second : s.px(40.0f);
  const Rect area{{s.remaining.min.x, s.remaining.max.y - height}, s.remaining.max};
  const float measured = panel(s, id, area, s.theme.panel_fill, body);
  if (found == s.measured.end() || found->second != measured) {
    s.measured[key] = measured;
    s.repaint = true;
    s.unsettled = true;
  }
  s.remaining.max.y -= height;
}

void Frame::central_panel(FunctionRef<void(Ui&)> body) {
  FrameState& s = *state_;
  panel(s, "central", s.remaining, s.theme.window_fill, body);
}

void Frame::window(std::string_view title, const WindowOptions& options, FunctionRef<void(Ui&)> body) {
  FrameState& s = *state_;
  std::string storage;
  const std::string name(detail::shown_text(title, storage));
  ImGuiWindow* existing = ImGui::FindWindowByName(name.c_str());
  // The window stays inside what the panels leave, so that it covers neither the title row nor
  // the status line, and it is never taller than that.
  const Rect area = s.remaining;
  const float width = std::min(existing ? existing->SizeFull.x : s.px(options.default_width), std::max(1.0f, area.width()));
  // The width is the user's once shown; the height follows the content every frame.
  ImGui::SetNextWindowSize({width, 0.0f}, ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, std::max(1.0f, area.height())});
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImVec2 pos = existing ? existing->Pos : ImVec2{std::round(display.x / 2.0f - width / 2.0f), std::round(display.y / 3.0f)};
  const float height = existing ? ImGui::CalcWindowNextAutoFitSize(existing).y : 0.0f;
  pos.x = std::clamp(pos.x, area.min.x, std::max(area.min.x, area.max.x - width));
  pos.y = std::clamp(pos.y, area.min.y, std::max(area.min.y, area.max.y - height));
  if (!existing || pos.x != existing->Pos.x || pos.y != existing->Pos.y) ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
  const bool shown = ImGui::Begin(name.c_str(), options.open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  detail::record(s, ItemKind::window, "window", name, detail::rect(window->Rect()));
  if (shown) {
    s.ids.emplace_back(name);
    // The body's height may take what the area leaves under the title bar and the margins.
    const float most = area.height() - window->TitleBarHeight() - 2.0f * ImGui::GetStyle().WindowPadding.y;
    Ui ui(s, window_layout(ImGui::GetCursorScreenPos().y + std::max(1.0f, most)));
    body(ui);
    s.ids.pop_back();
  }
  // The height follows the content a frame late: content of another height than the window was
  // sized for in this frame asks for the next one.
  const float content = std::floor(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y);  // as ImGui measures it
  if (std::fabs(content - window->ContentSize.y) > 0.5f) {
    s.repaint = true;
    s.unsettled = true;
  }
  ImGui::End();
}

ModalResponse Frame::modal(std::string_view id, FunctionRef<void(Ui&)> body) {
  FrameState& s = *state_;
  const std::string name(id);
  const ImGuiID popup = ImGui::GetID(name.c_str());
  if (!ImGui::IsPopupOpen(popup, 0)) ImGui::OpenPopupEx(popup);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos({display.x / 2.0f, display.y / 2.0f}, ImGuiCond_Always, {0.5f, 0.5f});
  s.modal_shown = true;
  s.modal_id = popup;
  detail::record(s, ItemKind::backdrop, name, "", {{0.0f, 0.0f}, {display.x, display.y}}, std::nullopt, s.theme.backdrop);
  ModalResponse response;
  // BeginPopupModal needs the name in the id stack of the window it was opened from.
  if (ImGui::BeginPopupModal(name.c_str(), nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings)) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    s.ids.emplace_back(id);
    Ui ui(s, window_layout(std::numeric_limits<float>::infinity()));
    body(ui);
    s.ids.pop_back();
    const ImGuiIO& io = ImGui::GetIO();
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    const bool outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && !window->Rect().Contains(io.MousePos) &&
                         window->WasActive;
    response.close_requested = escape || outside;
    detail::record(s, ItemKind::modal, name, "", detail::rect(window->Rect()));
    ImGui::EndPopup();
  }
  return response;
}

void Frame::request_repaint() { state_->repaint = true; }

void Frame::request_repaint_after(std::chrono::milliseconds delay) {
  FrameState& s = *state_;
  if (!s.repaint_after || delay < *s.repaint_after) s.repaint_after = delay;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  if (!s.repaint_deadline || deadline < *s.repaint_deadline) s.repaint_deadline = deadline;
}

std::uint64_t Frame::number() const { return state_->number; }
Vec2 Frame::screen_size() const { return detail::vec(ImGui::GetIO().DisplaySize); }
float Frame::points_per_pixel() const { return 1.0f / state_->scale; }
Platform& Frame::platform() { return *state_->platform; }
Waker Frame::waker() const { return state_->waker; }
const Theme& Frame::theme() const { return state_->theme; }
const Registry& Frame::registry() const { return state_->registry; }

}  // namespace brenvik::modmanager::toolkit
