#pragma once

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "ports/status_item.hpp"

namespace quorvane {

/// The font of the status line: the 12-point system font; its digits are of one width.
QFont statusTitleFont();

/// A status view over a QWidget. Frames are given with the origin at the bottom left of the
/// parent, as the controller lays them out, and turned into Qt's top-left geometry. A view
/// owns its widget until a parent (another view or a menu) takes it.
class QtStatusView : public virtual StatusView {
 public:
  QtStatusView(std::unique_ptr<QWidget> widget, const ViewFrame& frame);
  ~QtStatusView() override;

  [[nodiscard]] ViewFrame frame() const override { return frame_; }
  void setFrame(const ViewFrame& frame) override;
  [[nodiscard]] bool isHidden() const override;
  void setHidden(bool hidden) override;
  void addSubview(const std::shared_ptr<StatusView>& view) override;

  [[nodiscard]] QWidget* widget() const { return widget_; }
  [[nodiscard]] const std::vector<std::shared_ptr<StatusView>>& subviews() const {
    return subviews_;
  }
  /// Hands the widget to a new Qt owner (a menu's widget action).
  QWidget* releaseWidget();

 private:
  void applyGeometry();

  QPointer<QWidget> widget_;
  std::unique_ptr<QWidget> owned_;
  ViewFrame frame_;
  const QtStatusView* parent_ = nullptr;
  std::vector<std::shared_ptr<StatusView>> subviews_;
};

class QtStatusButton final : public StatusButton, public QtStatusView {
 public:
  explicit QtStatusButton(StatusButtonDefinition definition);

  [[nodiscard]] int tag() const override { return definition_.tag; }
  [[nodiscard]] bool isOn() const override;
  void setOn(bool on) override;
  [[nodiscard]] std::string title() const override { return title_; }
  [[nodiscard]] ChoiceTitleStyle titleStyle() const override { return style_; }
  void setStyledTitle(const std::string& title, ChoiceTitleStyle style) override;
  void performClick() override;

  [[nodiscard]] const StatusButtonDefinition& definition() const { return definition_; }
  /// A menu action that shows this choice elsewhere (the tray's menu) and follows its state.
  void addMirror(QAction* action);

 private:
  StatusButtonDefinition definition_;
  std::string title_;
  ChoiceTitleStyle style_ = ChoiceTitleStyle::plain;
  std::vector<QPointer<QAction>> mirrors_;
};

class QtStatusTextField final : public StatusTextField, public QtStatusView {
 public:
  explicit QtStatusTextField(const ViewFrame& frame);

  [[nodiscard]] std::string text() const override;
  void setText(const std::string& text) override;
  /// A menu action that shows this line elsewhere (the tray's menu) and follows its text.
  void addMirror(QAction* action);

 private:
  QLabel* label() const;

  std::vector<QPointer<QAction>> mirrors_;
};

}  // namespace quorvane
