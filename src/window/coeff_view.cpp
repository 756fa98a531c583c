/*
 * Shows a list of coefficient texts in a table, with the current one in full below it, and puts
 * rows on the clipboard. The owner drives it: ShowReading announces a read, and ShowCoefficients
 * or ShowFailure ends it by replacing the model's texts. The model keeps the full texts and
 * shortens them only for display, so Value, Detail and both copy buttons work from whole values in
 * the same vector. Refresh does nothing here but emit RefreshRequested, which leaves the new read
 * to the owner.
 */
#include "coeff_view.h"

#include <QAbstractTableModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

// Shows the start of each value: a list row that lays out 20000 digits on
// every paint would crawl, and no screen shows them in one line anyway.
class CoefficientModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  static constexpr int kShownDigits = 120;

  // The reset makes the view drop its selection and current cell, which could otherwise point past
  // the end of a shorter list.
  void Reset(std::vector<std::string> texts) {
    beginResetModel();
    texts_ = std::move(texts);
    endResetModel();
  }
  const std::vector<std::string>& Texts() const { return texts_; }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    if (index.column() == 0) return index.row();
    const std::string& text = texts_[static_cast<std::size_t>(index.row())];
    // A text of 120 characters is shown whole; one of 121 shows its first 120 and the ellipsis.
    if (text.size() <= kShownDigits) return QString::fromStdString(text);
    return QString::fromStdString(text.substr(0, kShownDigits)) + QChar(0x2026);  // "…"
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Index") : QStringLiteral("Value");
  }

 private:
  std::vector<std::string> texts_;
};

namespace {

QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

CoefficientsView::CoefficientsView(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("CoefficientsView"));
  setWindowTitle(QStringLiteral("Coefficients"));
  resize(560, 460);

  Source = new QLabel(this);
  Source->setObjectName(QStringLiteral("Source"));
  Source->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Source->setWordWrap(true);

  model_ = new CoefficientModel(this);
  Table = new QTableView(this);
  Table->setObjectName(QStringLiteral("Table"));
  Table->setModel(model_);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setWordWrap(false);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);
  Table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

  Detail = new QPlainTextEdit(this);
  Detail->setObjectName(QStringLiteral("Detail"));
  Detail->setReadOnly(true);
  // A long number has no spaces to break at.
  Detail->setWordWrapMode(QTextOption::WrapAnywhere);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(Table);
  splitter->addWidget(Detail);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);

  CopyButton = make_button(this, "CopyButton", QStringLiteral("&Copy"));
  CopyAllButton = make_button(this, "CopyAllButton", QStringLiteral("Copy &all"));
  RefreshButton = make_button(this, "RefreshButton", QStringLiteral("&Refresh"));
  CloseButton = make_button(this, "CloseButton", QStringLiteral("C&lose"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(CopyButton);
  buttons->addWidget(CopyAllButton);
  buttons->addStretch();
  buttons->addWidget(RefreshButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Source);
  layout->addWidget(splitter, 1);
  layout->addLayout(buttons);

  // The table's own Copy would take the shortened text of one cell.
  auto* copy = new QShortcut(QKeySequence::Copy, Table, nullptr, nullptr, Qt::WidgetShortcut);
  // The shortcut works only while Table itself has the focus, so Ctrl+C in Detail still copies the
  // text selected there.
  connect(copy, &QShortcut::activated, this, &CoefficientsView::CopySelected);
  connect(CopyButton, &QPushButton::clicked, this, &CoefficientsView::CopySelected);
  connect(CopyAllButton, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(RowsText({})); });
  connect(RefreshButton, &QPushButton::clicked, this, &CoefficientsView::RefreshRequested);
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
  // setModel gives the table a new selection model, so this connection must come after it.
  connect(Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &CoefficientsView::ShowCurrent);
}

void CoefficientsView::ShowReading(const QString& file) {
  Source->setText(QStringLiteral("Reading %1\u2026").arg(file));
  setCursor(Qt::BusyCursor);
}

void CoefficientsView::ShowCoefficients(const QString& file, std::vector<std::string> texts) {
  // Counted before the move, after which texts no longer holds the list.
  const std::size_t n = texts.size();
  model_->Reset(std::move(texts));
  // The name goes in last, so a "%1" within it is left as it is.
  Source->setText(QStringLiteral("%1 coefficients in %2").arg(n).arg(file));
  unsetCursor();
  if (n > 0) Table->setCurrentIndex(model_->index(0, 1));
  // Needed for an empty list: the reset drops the current cell without a signal, and Detail would
  // keep the old value.
  ShowCurrent();
}

void CoefficientsView::ShowFailure(const QString& file, const QString& message) {
  // The old list goes too, so values of an earlier file are not left under the message.
  model_->Reset({});
  Source->setText(QStringLiteral("%1 (%2)").arg(message, file));
  unsetCursor();
  ShowCurrent();
}

int CoefficientsView::Count() const { return static_cast<int>(model_->Texts().size()); }

QString CoefficientsView::Value(int index) const {
  const auto& texts = model_->Texts();
  // An index outside 0 to Count() - 1 gives an empty string.
  if (index < 0 || index >= Count()) return {};
  return QString::fromStdString(texts[static_cast<std::size_t>(index)]);
}

QString CoefficientsView::RowsText(const QList<int>& rows) const {
  QList<int> chosen = rows;
  // With 3 texts an empty list becomes 0, 1, 2; with no texts the result is empty.
  if (chosen.isEmpty())
    for (int i = 0; i < Count(); ++i) chosen.append(i);
  QString text;
  for (int row : chosen) text += QStringLiteral("%1\t%2\n").arg(row).arg(Value(row));
  return text;
}

void CoefficientsView::CopySelected() {
  QList<int> rows;
  for (const QModelIndex& index : Table->selectionModel()->selectedRows()) rows.append(index.row());
  // Ctrl+click can leave a current cell with nothing selected; its row is copied then.
  if (rows.isEmpty() && Table->currentIndex().isValid()) rows.append(Table->currentIndex().row());
  // RowsText would take an empty list as all rows.
  if (rows.isEmpty()) return;
  // selectedRows promises no order, so the rows are put back in table order.
  std::sort(rows.begin(), rows.end());
  QGuiApplication::clipboard()->setText(RowsText(rows));
}

void CoefficientsView::ShowCurrent() {
  const QModelIndex current = Table->currentIndex();
  Detail->setPlainText(current.isValid() ? Value(current.row()) : QString());
}
