#include "anchor_layout.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace {

// One axis: position and length of an edge pair for a growth of `grow`.
void stretch(int& start, int& length, int grow, bool near, bool far) {
  if (near && far)
    length += grow;
  else if (far)
    start += grow;
  else if (!near)
    start += grow / 2;
}

}  // namespace

AnchorLayout::AnchorLayout(QWidget* parent, const QWidget* reference, QSize drawn_size)
    : QLayout(parent), reference_(reference), drawn_size_(drawn_size) {
  setContentsMargins(0, 0, 0, 0);
}

AnchorLayout::~AnchorLayout() {
  for (const Entry& e : entries_) delete e.item;
}

void AnchorLayout::add(QWidget* widget, QRect drawn, unsigned anchors) {
  addChildWidget(widget);
  widget->setGeometry(drawn);
  entries_.append({new QWidgetItem(widget), drawn, anchors});
  invalidate();
}

// Widgets come in through add() with their places; anything else sits at
// the top left and never moves.
void AnchorLayout::addItem(QLayoutItem* item) {
  entries_.append({item, QRect(QPoint(0, 0), item->sizeHint()), Left | Top});
}

QLayoutItem* AnchorLayout::itemAt(int index) const {
  return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* AnchorLayout::takeAt(int index) {
  if (index < 0 || index >= entries_.size()) return nullptr;
  QLayoutItem* item = entries_[index].item;
  entries_.removeAt(index);
  return item;
}

int AnchorLayout::count() const { return static_cast<int>(entries_.size()); }

// The form as drawn is both its natural and its smallest size; a page lets
// its tab widget decide.
QSize AnchorLayout::sizeHint() const { return minimumSize(); }

QSize AnchorLayout::minimumSize() const {
  return reference_ == parentWidget() ? drawn_size_ : QSize(0, 0);
}

QRect AnchorLayout::place(const Entry& e, QSize growth) const {
  int left = e.drawn.left(), width = e.drawn.width();
  int top = e.drawn.top(), height = e.drawn.height();
  stretch(left, width, growth.width(), e.anchors & Left, e.anchors & Right);
  stretch(top, height, growth.height(), e.anchors & Top, e.anchors & Bottom);
  return QRect(left, top, width, height);
}

void AnchorLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QSize current = reference_ == parentWidget() ? rect.size() : reference_->size();
  const QSize growth(std::max(0, current.width() - drawn_size_.width()),
                     std::max(0, current.height() - drawn_size_.height()));
  for (const Entry& e : entries_) {
    const QRect r = place(e, growth).translated(rect.topLeft());
    // Straight to the widget: a widget item would trim the drawn size to the
    // style's size hints.
    if (QWidget* w = e.item->widget())
      w->setGeometry(r);
    else
      e.item->setGeometry(r);
  }
}
