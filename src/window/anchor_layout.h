// A layout that keeps each widget at its place on the form as drawn, and
// moves or stretches it edge by edge as the form grows: a widget anchored
// left and right widens with it, one anchored right only moves along, one
// anchored to neither side keeps its centre at the same share of the width;
// the same vertically. At the drawn size every widget is exactly where it was
// drawn, and nothing gets smaller than that.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

class AnchorLayout : public QLayout {
 public:
  enum Anchor : unsigned { Left = 1, Top = 2, Right = 4, Bottom = 8 };

  // The growth that moves the widgets is how much `reference` exceeds
  // `drawn_size` (the parent itself for a form; the tab widget for a page,
  // whose own drawn size depends on the style's frames).
  AnchorLayout(QWidget* parent, const QWidget* reference, QSize drawn_size);
  ~AnchorLayout() override;

  void add(QWidget* widget, QRect drawn, unsigned anchors);

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item;
    QRect drawn;
    unsigned anchors;
  };
  QRect place(const Entry& e, QSize growth) const;

  const QWidget* reference_;
  QSize drawn_size_;
  QList<Entry> entries_;
};
