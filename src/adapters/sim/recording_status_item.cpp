/*
 * Builds the views, buttons, text fields and menus of a status item as plain objects that hold
 * what they were given. A RecordingStatusItem makes the parts, its caller assembles them and
 * passes the menu to setMenu(), and a click on a button runs the stored action directly. No
 * locking is done here, so an item and its parts must not be used from several threads at once.
 */
#include "adapters/sim/recording_status_item.hpp"

#include <utility>

#include "support/grapheme_clusters.hpp"

namespace quorvane {

// The base copies the frame before `definition` is moved from; after that the title is read from
// definition_, which must stay declared ahead of title_.
RecordingButton::RecordingButton(StatusButtonDefinition definition)
    : RecordingView(definition.frame),
      definition_(std::move(definition)),
      title_(definition_.title) {}

void RecordingButton::setStyledTitle(const std::string& title, ChoiceTitleStyle style) {
  title_ = title;
  style_ = style;
}

void RecordingButton::performClick() {
  if (definition_.kind == StatusButtonDefinition::Kind::choice) {
    on_ = !on_;  // a toggle button flips before its action runs
  }
  if (definition_.action) {
    definition_.action(definition_.tag);
  }
}

void RecordingMenu::addHeader(const std::string& title) {
  entries_.push_back({Entry::Kind::header, title, {}, nullptr, nullptr});
}

void RecordingMenu::addViewItem(const std::shared_ptr<StatusView>& view) {
  entries_.push_back({Entry::Kind::view, {}, {}, view, nullptr});
}

void RecordingMenu::addSeparator() {
  entries_.push_back({Entry::Kind::separator, {}, {}, nullptr, nullptr});
}

std::shared_ptr<StatusMenuItem> RecordingMenu::addItem(const std::string& title,
                                                       std::function<void()> action,
                                                       const std::string& keyEquivalent) {
  auto item = std::make_shared<RecordingMenuItem>(std::move(action));
  entries_.push_back({Entry::Kind::item, title, keyEquivalent, nullptr, item});
  return item;
}

std::shared_ptr<StatusMenuItem> RecordingMenu::item(const std::string& title) const {
  // With duplicate titles the first item added wins; headers of the same title are passed over.
  for (const auto& entry : entries_) {
    if (entry.kind == Entry::Kind::item && entry.title == title) {
      return entry.item;
    }
  }
  return nullptr;
}

RecordingStatusItem::RecordingStatusItem(double characterWidth) : characterWidth_(characterWidth) {}

void RecordingStatusItem::setLength(double points) {
  length_ = points;
  lengthChanges_.push_back(points);
}

void RecordingStatusItem::setMenu(const std::shared_ptr<StatusMenu>& menu) {
  // A null menu, or one of another class, leaves menu_ null, so hasMenu() turns false.
  menu_ = std::dynamic_pointer_cast<RecordingMenu>(menu);
}

std::shared_ptr<StatusView> RecordingStatusItem::makeView(const ViewFrame& frame) {
  return std::make_shared<RecordingView>(frame);
}

std::shared_ptr<StatusButton> RecordingStatusItem::makeButton(StatusButtonDefinition definition) {
  return std::make_shared<RecordingButton>(std::move(definition));
}

std::shared_ptr<StatusTextField> RecordingStatusItem::makeTextField(const ViewFrame& frame) {
  return std::make_shared<RecordingTextField>(frame);
}

std::shared_ptr<StatusMenu> RecordingStatusItem::makeMenu() {
  return std::make_shared<RecordingMenu>();
}

double RecordingStatusItem::measureTitleText(const std::string& text) const {
  // Three clusters at the default width of 7 measure 21 points; a letter with a combining accent
  // counts once.
  return static_cast<double>(splitGraphemeClusters(text).size()) * characterWidth_;
}

}  // namespace quorvane
