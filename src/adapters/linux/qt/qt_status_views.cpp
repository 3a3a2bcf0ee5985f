/*
 * Wraps Qt buttons and labels as status views that are laid out from the bottom left. Each view
 * watches its widget through a QPointer and owns it only until releaseWidget, so the widget may go
 * before the view or outlive it, and methods check for it before use. State flows outward: setOn
 * and setText change the widget first and then the menu actions registered as mirrors. Clicks flow
 * inward through the widget's clicked signal, which runs the action from the definition with its
 * tag.
 */
#include "adapters/linux/qt/qt_status_views.hpp"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <utility>

#include "adapters/linux/qt/symbol_icons.hpp"

namespace quorvane {
namespace {

constexpr int kSymbolSize = 14;

// Rounds to the nearest pixel, halves away from zero: 10.5 becomes 11.
int toPixels(double points) {
  return static_cast<int>(std::lround(points));
}

/// A borderless symbol button that also acts on a right click, as a status item does.
class SymbolButton final : public QToolButton {
 public:
  explicit SymbolButton(bool sendsOnRightMouseUp) : sendsOnRightMouseUp_(sendsOnRightMouseUp) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The base class acts on the left button only. A right release inside the button calls
    // click(), so it emits the same clicked signal; one outside goes to the base class and does
    // nothing.
    if (sendsOnRightMouseUp_ && event->button() == Qt::RightButton &&
        rect().contains(event->position().toPoint())) {
      click();
      return;
    }
    QToolButton::mouseReleaseEvent(event);
  }

 private:
  bool sendsOnRightMouseUp_;
};

std::unique_ptr<QWidget> makeButtonWidget(const StatusButtonDefinition& definition) {
  if (definition.kind == StatusButtonDefinition::Kind::symbol) {
    auto button = std::make_unique<SymbolButton>(definition.sendsOnRightMouseUp);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(definition.symbol, button->palette().color(QPalette::ButtonText)));
    button->setIconSize({kSymbolSize, kSymbolSize});
    button->setAccessibleName(QString::fromStdString(definition.accessibilityDescription));
    button->setToolTip(QString::fromStdString(definition.accessibilityDescription));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
  }
  auto button = std::make_unique<QPushButton>(QString::fromStdString(definition.title));
  // Needed for isOn and setOn to work: a symbol button is not checkable, so it stays off whatever
  // setOn is given.
  button->setCheckable(true);
  button->setFocusPolicy(Qt::NoFocus);
  QFont font = button->font();
  // The fraction is cut off, not rounded: 11.5 gives 11 pixels.
  font.setPixelSize(static_cast<int>(definition.fontSize));
  button->setFont(font);
  return button;
}

/// The rounded look of a choice: bold in the accent colour when chosen, else secondary.
QString choiceStyleSheet(const QPalette& palette, ChoiceTitleStyle style) {
  const QColor accent = palette.color(QPalette::Highlight);
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  const bool selected = style == ChoiceTitleStyle::selected;
  QColor fill = accent;
  // The chosen fill has an alpha of about 46 of 255, the other none. The HexArgb name below
  // carries it into the style sheet; the default name would drop it.
  fill.setAlphaF(selected ? 0.18F : 0.0F);
  return QStringLiteral(
             "QPushButton { border: 1px solid %1; border-radius: 6px; background: %2;"
             " color: %3; font-weight: %4; padding: 0px; }")
      .arg(palette.color(QPalette::Mid).name(), fill.name(QColor::HexArgb),
           (selected ? accent : secondary).name(), selected ? "bold" : "normal");
}

}  // namespace

QFont statusTitleFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  return font;
}

// --- QtStatusView ----------------------------------------------------------------------

QtStatusView::QtStatusView(std::unique_ptr<QWidget> widget, const ViewFrame& frame)
    : widget_(widget.get()), owned_(std::move(widget)), frame_(frame) {
  applyGeometry();
}

QtStatusView::~QtStatusView() = default;

void QtStatusView::applyGeometry() {
  if (!widget_) {
    return;
  }
  // Qt counts y from the parent's top; the frames count it from the bottom.
  const double parentHeight = parent_ != nullptr ? parent_->frame().height : frame_.height;
  // In a parent 30 high, a view at y 4 and 20 high gets top 30 - (4 + 20) = 6. Without a parent
  // view its own height stands in, so top is -y.
  const double top = parentHeight - (frame_.y + frame_.height);
  widget_->setGeometry(toPixels(frame_.x), toPixels(top), toPixels(frame_.width),
                       toPixels(frame_.height));
  if (parent_ == nullptr) {
    widget_->setFixedSize(toPixels(frame_.width), toPixels(frame_.height));
  }
}

void QtStatusView::setFrame(const ViewFrame& frame) {
  frame_ = frame;
  applyGeometry();
}

bool QtStatusView::isHidden() const {
  // A widget that is gone counts as not hidden.
  return widget_ && widget_->isHidden();
}

void QtStatusView::setHidden(bool hidden) {
  if (widget_) {
    widget_->setHidden(hidden);
  }
}

void QtStatusView::addSubview(const std::shared_ptr<StatusView>& view) {
  auto* child = dynamic_cast<QtStatusView*>(view.get());
  if (child == nullptr || !child->widget_) {
    return;
  }
  // The order matters from here on. The view lets go of the widget before Qt's parent takes it, or
  // both would delete it, and parent_ is set before applyGeometry, which measures y against the
  // parent's height.
  child->releaseWidget();
  child->widget_->setParent(widget_);
  child->parent_ = this;
  child->applyGeometry();
  // Qt hides a widget when its parent changes, so it has to be shown again. This also undoes an
  // earlier setHidden(true): hide a subview after adding it.
  child->widget_->show();
  subviews_.push_back(view);
}

// The caller must give the widget an owner, as the view no longer deletes it. The view goes on
// using it through widget_, and a second call just returns the same pointer.
QWidget* QtStatusView::releaseWidget() {
  (void)owned_.release();  // the new Qt parent deletes it
  return widget_;
}

// --- QtStatusButton --------------------------------------------------------------------

QtStatusButton::QtStatusButton(StatusButtonDefinition definition)
    : QtStatusView(makeButtonWidget(definition), definition.frame),
      definition_(std::move(definition)),
      title_(definition_.title) {
  // The base class is built first, so makeButtonWidget has read the definition before it is moved
  // into definition_; title_ is then taken from the member, not from the moved argument.
  auto* button = qobject_cast<QAbstractButton*>(widget());
  // The widget may outlive this view once a Qt parent owns it: the click keeps its own copy
  // of the action.
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [action = definition_.action, tag = definition_.tag] {
                     if (action) {
                       action(tag);
                     }
                   });
}

bool QtStatusButton::isOn() const {
  const auto* button = qobject_cast<const QAbstractButton*>(widget());
  return button != nullptr && button->isChecked();
}

// Runs no action: setChecked emits neither clicked on the button nor triggered on the mirrors.
// Mirrors already deleted with their menu read as null and are passed over.
void QtStatusButton::setOn(bool on) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
    button->setChecked(on);
  }
  for (const auto& mirror : mirrors_) {
    if (mirror) {
      mirror->setChecked(on);
    }
  }
}

void QtStatusButton::setStyledTitle(const std::string& title, ChoiceTitleStyle style) {
  // Kept before the widget is checked, so title() and titleStyle() answer even once the widget is
  // gone.
  title_ = title;
  style_ = style;
  auto* button = qobject_cast<QAbstractButton*>(widget());
  if (button == nullptr) {
    return;
  }
  button->setText(QString::fromStdString(title));
  // The colours are taken from the palette at this moment and fixed in the style sheet until the
  // next call.
  button->setStyleSheet(choiceStyleSheet(button->palette(), style));
}

void QtStatusButton::performClick() {
  if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
    // Does what a user's click does: a checkable button flips its state, then clicked runs the
    // action. A disabled button does nothing.
    button->click();
  }
}

// The action's checked state is left as it is; the caller sets it first, and setOn keeps it in
// step from then on.
void QtStatusButton::addMirror(QAction* action) {
  mirrors_.emplace_back(action);
}

// --- QtStatusTextField -----------------------------------------------------------------

QtStatusTextField::QtStatusTextField(const ViewFrame& frame)
    : QtStatusView(std::make_unique<QLabel>(), frame) {
  QLabel* field = label();
  // Song titles come from outside: never read them as markup.
  field->setTextFormat(Qt::PlainText);
  field->setTextInteractionFlags(Qt::NoTextInteraction);
  field->setFont(statusTitleFont());
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  field->setAutoFillBackground(false);
}

QLabel* QtStatusTextField::label() const {
  return qobject_cast<QLabel*>(widget());
}

// The label is the only store of the text, so this is empty once the label is gone.
std::string QtStatusTextField::text() const {
  const QLabel* field = label();
  return field != nullptr ? field->text().toStdString() : std::string();
}

void QtStatusTextField::setText(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (QLabel* field = label()) {
    field->setText(shown);
  }
  for (const auto& mirror : mirrors_) {
    if (mirror) {
      mirror->setText(shown);
    }
  }
}

void QtStatusTextField::addMirror(QAction* action) {
  // Copies the line as it stands, so a mirror added after setText shows the same text at once. The
  // action must not be null.
  action->setText(QString::fromStdString(text()));
  mirrors_.emplace_back(action);
}

}  // namespace quorvane
