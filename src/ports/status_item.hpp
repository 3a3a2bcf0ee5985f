#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvane {

/// A rectangle in points; the origin is the bottom left corner of the parent view.
struct ViewFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const ViewFrame&, const ViewFrame&) = default;
};

/// A view of the status item's custom view or of a menu row.
class StatusView {
 public:
  StatusView() = default;
  StatusView(const StatusView&) = delete;
  StatusView& operator=(const StatusView&) = delete;
  virtual ~StatusView() = default;

  [[nodiscard]] virtual ViewFrame frame() const = 0;
  virtual void setFrame(const ViewFrame& frame) = 0;
  [[nodiscard]] virtual bool isHidden() const = 0;
  virtual void setHidden(bool hidden) = 0;
  virtual void addSubview(const std::shared_ptr<StatusView>& view) = 0;
};

/// How a choice's title is drawn: the chosen one bold in the accent colour, the others in
/// the secondary label colour.
enum class ChoiceTitleStyle { plain, selected, unselected };

/// What a button of the status item is made from.
struct StatusButtonDefinition {
  enum class Kind {
    /// A borderless square button drawing a symbol as a template image.
    symbol,
    /// A rounded two-state button with a short title (a bit depth, a rate).
    choice,
  };

  Kind kind = Kind::symbol;
  ViewFrame frame;
  /// The symbol's name ("cube.fill", "backward.fill", "playpause.fill", "forward.fill").
  std::string symbol;
  std::string accessibilityDescription;
  std::string title;
  int tag = 0;
  double fontSize = 0;
  /// Sends its action on right-mouse-up as well as on left-mouse-up.
  bool sendsOnRightMouseUp = false;
  /// Called with the button's tag.
  std::function<void(int tag)> action;
};

class StatusButton : public virtual StatusView {
 public:
  [[nodiscard]] virtual int tag() const = 0;
  [[nodiscard]] virtual bool isOn() const = 0;
  virtual void setOn(bool on) = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  [[nodiscard]] virtual ChoiceTitleStyle titleStyle() const = 0;
  virtual void setStyledTitle(const std::string& title, ChoiceTitleStyle style) = 0;
  /// Sends the button's action as a click of the user would.
  virtual void performClick() = 0;
};

/// One line of text that is neither editable nor selectable, clipped at its end.
class StatusTextField : public virtual StatusView {
 public:
  [[nodiscard]] virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
};

class StatusMenuItem {
 public:
  StatusMenuItem() = default;
  StatusMenuItem(const StatusMenuItem&) = delete;
  StatusMenuItem& operator=(const StatusMenuItem&) = delete;
  virtual ~StatusMenuItem() = default;

  [[nodiscard]] virtual bool isChecked() const = 0;
  virtual void setChecked(bool checked) = 0;
  /// An item is shown until hidden; a hidden one takes no room in the menu.
  [[nodiscard]] virtual bool isVisible() const = 0;
  virtual void setVisible(bool visible) = 0;
  /// Sends the item's action as the user's choice would.
  virtual void performAction() = 0;
};

/// The status item's menu, built once, top to bottom.
class StatusMenu {
 public:
  StatusMenu() = default;
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;
  virtual ~StatusMenu() = default;

  /// A disabled title without an action.
  virtual void addHeader(const std::string& title) = 0;
  /// An item that shows a view (a row of choice buttons).
  virtual void addViewItem(const std::shared_ptr<StatusView>& view) = 0;
  virtual void addSeparator() = 0;
  /// An item with an action; `keyEquivalent` (with the platform's default modifier) or none.
  virtual std::shared_ptr<StatusMenuItem> addItem(const std::string& title,
                                                  std::function<void()> action,
                                                  const std::string& keyEquivalent = {}) = 0;
};

/// The application's item in the desktop's status area, and the factory of what goes in it.
/// Used on the main executor only.
class StatusItem {
 public:
  StatusItem() = default;
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;
  virtual ~StatusItem() = default;

  /// The item's own button, which holds the custom view.
  virtual std::shared_ptr<StatusView> button() = 0;
  [[nodiscard]] virtual double length() const = 0;
  virtual void setLength(double points) = 0;
  /// The whole status text (the format and the full song), for where the view cannot go.
  virtual void setToolTip(const std::string& text) = 0;
  [[nodiscard]] virtual bool hasMenu() const = 0;
  virtual void setMenu(const std::shared_ptr<StatusMenu>& menu) = 0;
  /// Clicks the item's button, which opens its menu.
  virtual void performClick() = 0;

  virtual std::shared_ptr<StatusView> makeView(const ViewFrame& frame) = 0;
  virtual std::shared_ptr<StatusButton> makeButton(StatusButtonDefinition definition) = 0;
  /// A text field in the title font: the 12-point system font with monospaced digits.
  virtual std::shared_ptr<StatusTextField> makeTextField(const ViewFrame& frame) = 0;
  virtual std::shared_ptr<StatusMenu> makeMenu() = 0;
  /// The width in points of `text` drawn in the title font.
  [[nodiscard]] virtual double measureTitleText(const std::string& text) const = 0;
};

/// A floating window of the application, kept when closed.
class FloatingWindow {
 public:
  FloatingWindow() = default;
  FloatingWindow(const FloatingWindow&) = delete;
  FloatingWindow& operator=(const FloatingWindow&) = delete;
  virtual ~FloatingWindow() = default;

  [[nodiscard]] virtual bool isVisible() const = 0;
  /// Brings the window to the front as the key window and activates the application.
  virtual void bringToFront() = 0;
};

/// The floating settings panel.
class SettingsWindow : public FloatingWindow {};

}  // namespace quorvane
