/*
 * In-memory doubles for a status item and what hangs from it: views, buttons, text fields, a menu
 * with its entries, and windows. The item acts as the factory, the code under test arranges the
 * pieces through the port's interfaces, and a test reads the same objects back through the extra
 * getters. Nothing is drawn or laid out, so frames, lengths and flags are just what was last set.
 * No class here locks, so objects used from several threads need ordering from outside.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/status_item.hpp"

namespace quorvane {

/// A view that keeps what it was told: its frame, whether it is hidden, its subviews.
class RecordingView : public virtual StatusView {
 public:
  explicit RecordingView(const ViewFrame& frame) : frame_(frame) {}

  [[nodiscard]] ViewFrame frame() const override { return frame_; }
  void setFrame(const ViewFrame& frame) override { frame_ = frame; }
  [[nodiscard]] bool isHidden() const override { return hidden_; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  // The parent shares ownership of the subview, which gets no link back. Adding the same view
  // twice lists it twice.
  void addSubview(const std::shared_ptr<StatusView>& view) override { subviews_.push_back(view); }
  [[nodiscard]] const std::vector<std::shared_ptr<StatusView>>& subviews() const {
    return subviews_;
  }

 private:
  ViewFrame frame_;
  bool hidden_ = false;
  std::vector<std::shared_ptr<StatusView>> subviews_;
};

// Its frame, hidden flag and subviews come from RecordingView. That class inherits StatusView
// virtually so that both bases can share one StatusView, which also requires StatusButton to
// inherit it virtually.
class RecordingButton final : public StatusButton, public RecordingView {
 public:
  explicit RecordingButton(StatusButtonDefinition definition);

  [[nodiscard]] int tag() const override { return definition_.tag; }
  [[nodiscard]] bool isOn() const override { return on_; }
  // Changes only the flag; the definition and title stay as they are.
  void setOn(bool on) override { on_ = on; }
  [[nodiscard]] std::string title() const override { return title_; }
  [[nodiscard]] ChoiceTitleStyle titleStyle() const override { return style_; }
  void setStyledTitle(const std::string& title, ChoiceTitleStyle style) override;
  void performClick() override;
  [[nodiscard]] const StatusButtonDefinition& definition() const { return definition_; }

 private:
  StatusButtonDefinition definition_;
  std::string title_;
  bool on_ = false;
  ChoiceTitleStyle style_ = ChoiceTitleStyle::plain;
};

// The inherited constructor takes the frame; the text starts empty.
class RecordingTextField final : public StatusTextField, public RecordingView {
 public:
  using RecordingView::RecordingView;
  [[nodiscard]] std::string text() const override { return text_; }
  void setText(const std::string& text) override { text_ = text; }

 private:
  std::string text_;
};

class RecordingMenuItem final : public StatusMenuItem {
 public:
  explicit RecordingMenuItem(std::function<void()> action) : action_(std::move(action)) {}
  [[nodiscard]] bool isChecked() const override { return checked_; }
  void setChecked(bool checked) override { checked_ = checked; }
  [[nodiscard]] bool isVisible() const override { return visible_; }
  void setVisible(bool visible) override { visible_ = visible; }
  // Runs the action whether or not the item is visible, and leaves the check mark to the action.
  // The action must not be empty, since calling an empty std::function throws
  // std::bad_function_call.
  void performAction() override { action_(); }

 private:
  std::function<void()> action_;
  bool checked_ = false;
  bool visible_ = true;
};

class RecordingMenu final : public StatusMenu {
 public:
  // One flat record serves all four kinds. The pointers start null, so check kind before following
  // view or item; kind has no default and must be set when an entry is made.
  struct Entry {
    enum class Kind { header, view, separator, item };
    Kind kind;
    std::string title;
    std::string keyEquivalent;
    std::shared_ptr<StatusView> view;
    std::shared_ptr<StatusMenuItem> item;
  };

  void addHeader(const std::string& title) override;
  void addViewItem(const std::shared_ptr<StatusView>& view) override;
  void addSeparator() override;
  std::shared_ptr<StatusMenuItem> addItem(const std::string& title, std::function<void()> action,
                                          const std::string& keyEquivalent) override;

  // A reference to the live list: later additions show in it, but may invalidate iterators and
  // references to single entries.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  /// The item titled `title`; empty when there is none.
  [[nodiscard]] std::shared_ptr<StatusMenuItem> item(const std::string& title) const;

 private:
  std::vector<Entry> entries_;
};

/// A status item that records what the controller builds and shows. Text is measured as
/// `characterWidth` points per character (grapheme cluster), like a monospaced font.
class RecordingStatusItem final : public StatusItem {
 public:
  // With the default width, a title of four characters comes to 4 × 7 = 28 points.
  explicit RecordingStatusItem(double characterWidth = 7);

  std::shared_ptr<StatusView> button() override { return button_; }
  [[nodiscard]] double length() const override { return length_; }
  void setLength(double points) override;
  void setToolTip(const std::string& text) override { toolTip_ = text; }
  [[nodiscard]] bool hasMenu() const override { return menu_ != nullptr; }
  void setMenu(const std::shared_ptr<StatusMenu>& menu) override;
  // Counts the click and nothing more: no menu opens and no action runs.
  void performClick() override { ++clicks_; }

  std::shared_ptr<StatusView> makeView(const ViewFrame& frame) override;
  std::shared_ptr<StatusButton> makeButton(StatusButtonDefinition definition) override;
  std::shared_ptr<StatusTextField> makeTextField(const ViewFrame& frame) override;
  std::shared_ptr<StatusMenu> makeMenu() override;
  [[nodiscard]] double measureTitleText(const std::string& text) const override;

  // Null until a menu is set, just as hasMenu() reports.
  [[nodiscard]] std::shared_ptr<RecordingMenu> menu() const { return menu_; }
  [[nodiscard]] int clicks() const { return clicks_; }
  [[nodiscard]] const std::string& toolTip() const { return toolTip_; }
  /// Every length given to the item, in order.
  [[nodiscard]] const std::vector<double>& lengthChanges() const { return lengthChanges_; }

 private:
  double characterWidth_;
  // Made with the item, so button() has a view to give from the start, with a value-initialised
  // frame.
  std::shared_ptr<RecordingView> button_ = std::make_shared<RecordingView>(ViewFrame{});
  // Held as the recording type, though setMenu takes the interface, so that tests reach entries()
  // without a cast.
  std::shared_ptr<RecordingMenu> menu_;
  // This starting 0 is not among lengthChanges_, which begins empty.
  double length_ = 0;
  std::string toolTip_;
  std::vector<double> lengthChanges_;
  int clicks_ = 0;
};

/// A floating window (settings, switch history) that records being brought to front.
class RecordingWindow final : public SettingsWindow {
 public:
  [[nodiscard]] bool isVisible() const override { return visible_; }
  // Also shows a closed window again, and counts even when the window is already visible. A new
  // window that is closed and then brought to front is visible with a count of 1.
  void bringToFront() override {
    visible_ = true;
    ++broughtToFront_;
  }
  // Only hides the window: the object stays usable and keeps its count.
  void close() { visible_ = false; }
  [[nodiscard]] int timesBroughtToFront() const { return broughtToFront_; }

 private:
  // A window counts as visible from its creation, while the count starts at 0, so making one is
  // not taken for bringing it to front.
  bool visible_ = true;
  int broughtToFront_ = 0;
};

}  // namespace quorvane
