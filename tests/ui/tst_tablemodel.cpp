/*
 * Checks the table behind the transfer lists and the delegate that draws its progress cells.
 * synchronise decides which torrents have rows and in what order; updateRow and updateRows then
 * fill those rows from status records, so a record whose hash was not synchronised first has
 * nowhere to go. Torrents are named by single letters, turned into hashes and back, which lets a
 * row order be written as a short string.
 */
#include "core/Transfers.h"
#include "ui/TableModel.h"
#include "ui/TransferListDelegate.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <libtorrent/torrent_status.hpp>

namespace {

// Fills the whole hash with one letter, so its first byte is enough for lettersOf to get the
// letter back.
lt::sha1_hash hashOf(char c)
{
    lt::sha1_hash hash;
    std::fill(hash.begin(), hash.end(), c);
    return hash;
}

QList<lt::sha1_hash> hashesOf(const QByteArray &letters)
{
    QList<lt::sha1_hash> hashes;
    for (char c : letters)
        hashes.append(hashOf(c));
    return hashes;
}

QByteArray lettersOf(const QList<lt::sha1_hash> &hashes)
{
    QByteArray letters;
    for (const lt::sha1_hash &hash : hashes)
        letters.append(hash[0]);
    return letters;
}

} // namespace

// A slot ending in _data supplies the table for the test of the same name, which Qt Test then runs
// once per row.
class TestTableModel : public QObject
{
    Q_OBJECT

private slots:
    void synchroniseKeepsRowsAndAppendsNewOnes_data();
    void synchroniseKeepsRowsAndAppendsNewOnes();
    void cellsOfARow_data();
    void cellsOfARow();
    void httpCell_data();
    void httpCell();
    void updateRowAnnouncesOnlyChangedRows();
    void updateRowOfAnUnknownTorrentChangesNothing();
    void updateRowsAnnouncesOneRangeOfTheChangedRows();
    void progressValueOfTheCellText_data();
    void progressValueOfTheCellText();
    void progressBarIsPainted();
};

void TestTableModel::synchroniseKeepsRowsAndAppendsNewOnes_data()
{
    // before is listed in a first synchronise and listed in a second; after is the row order
    // expected then.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("empty table fills in list order") << QByteArray() << QByteArray("cab") << QByteArray("cab");
    QTest::newRow("same torrents keep their rows") << QByteArray("abc") << QByteArray("cba") << QByteArray("abc");
    QTest::newRow("a removed torrent's row goes, the rest move up")
        << QByteArray("abcd") << QByteArray("abd") << QByteArray("abd");
    // b to e go together while their neighbours stay, so f moves from row 5 to row 1.
    QTest::newRow("runs of gone rows") << QByteArray("abcdef") << QByteArray("af") << QByteArray("af");
    // a and b keep rows 0 and 1 wherever the list puts them; d is listed before c, so the new rows
    // follow as d, c.
    QTest::newRow("new torrents are appended") << QByteArray("ab") << QByteArray("dbca") << QByteArray("abdc");
    QTest::newRow("nothing listed empties the table") << QByteArray("abc") << QByteArray() << QByteArray();
    // b is both new and repeated within one call, so comparing only with the rows held before the
    // call would add it twice.
    QTest::newRow("a torrent listed twice gets one row") << QByteArray("a") << QByteArray("abb") << QByteArray("ab");
}

void TestTableModel::synchroniseKeepsRowsAndAppendsNewOnes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, after);
    TableModel model;
    // Watches the model through both calls and fails the test if the announced row changes don't
    // agree with what the model then reports.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.synchronise(hashesOf(before));
    QCOMPARE(lettersOf(model.rowHashes()), before);

    model.synchronise(hashesOf(listed));

    QCOMPARE(lettersOf(model.rowHashes()), after);
    QCOMPARE(model.rowCount(), after.size());
}

void TestTableModel::cellsOfARow_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("status");
    // 1572864 is 1.5 * 1024 * 1024, hence 1.5 MB.
    QTest::newRow("seeding") << false << 5 << qint64(1572864) << qint64(1572864) << "1.5 MB" << "100.0" << "Seeding";
    QTest::newRow("downloading") << false << 3 << qint64(100) << qint64(200) << "200 bytes" << "50.0" << "Downloading";
    // The state is 3, as in the downloading row, but the paused flag takes precedence over it.
    QTest::newRow("paused whatever its state") << true << 3 << qint64(0) << qint64(2048) << "2 KB" << "0.0" << "Paused";
    // With 0 bytes wanted there is no ratio to take, and the cell reads a plain 100, without the
    // decimal that a computed 100.0 has.
    QTest::newRow("empty movie is done") << false << 5 << qint64(0) << qint64(0) << "0 bytes" << "100" << "Seeding";
    QTest::newRow("checking queued") << false << 0 << qint64(0) << qint64(0) << "0 bytes" << "100" << "Checking (q)";
    QTest::newRow("checking resume data") << false << 7 << qint64(0) << qint64(0) << "0 bytes" << "100" << "Checking (r)";
}

void TestTableModel::cellsOfARow()
{
    QFETCH(bool, paused);
    QFETCH(int, state);
    QFETCH(qint64, done);
    QFETCH(qint64, wanted);
    QFETCH(QString, size);
    QFETCH(QString, progress);
    QFETCH(QString, status);
    TableModel model;
    model.synchronise({hashOf('a')});

    lt::torrent_status torrent;
    torrent.total_wanted_done = done;
    torrent.total_wanted = wanted;
    // 524288 is 512 * 1024 and shows as 512 KB/S; 1572864 is 1.5 * 1024 * 1024 and shows as 1.5
    // MB/S.
    torrent.download_payload_rate = 524288;
    torrent.upload_payload_rate = 1572864;
    torrent.state = lt::torrent_status::state_t(state);
    if (paused)
        torrent.flags |= lt::torrent_flags::paused;
    torrent.num_seeds = 3;
    torrent.num_peers = 7;
    // The hash has to be the one synchronised above, as that is how the record finds its row.
    model.updateRow(Transfers::statusOf(hashOf('a'), QStringLiteral("/media/film.mkv"), torrent));

    const auto cell = [&model](int column) { return model.index(0, column).data(); };
    QCOMPARE(cell(TableModel::Name).toString(), QStringLiteral("/media/film.mkv"));
    QCOMPARE(cell(TableModel::Size).toString(), size);
    QCOMPARE(cell(TableModel::Progress).toString(), progress);
    QCOMPARE(cell(TableModel::Status).toString(), status);
    QCOMPARE(cell(TableModel::Seeds).toInt(), 3);
    QCOMPARE(cell(TableModel::Peers).toInt(), 7);
    QCOMPARE(cell(TableModel::DownSpeed).toString(), QStringLiteral("512 KB/S"));
    QCOMPARE(cell(TableModel::UpSpeed).toString(), QStringLiteral("1.5 MB/S"));
    QCOMPARE(model.headerData(TableModel::UpSpeed, Qt::Horizontal).toString(), QStringLiteral("Up Speed"));
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
}

void TestTableModel::httpCell_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    // The cell stays empty, rather than showing zeros, until some bytes have been sent.
    QTest::newRow("never sent over HTTP") << qint64(0) << qint64(0) << QString();
    // 36700160 is 35 * 1024 * 1024, and 1258291 is 1.2 * 1024 * 1024 with the fraction dropped.
    QTest::newRow("sending") << qint64(36700160) << qint64(1258291) << "1.2 MB/S (35.0 MB sent)";
    // 5000 / 1024 is about 4.88 but reads 4 KB: the figure is cut, not rounded. The total keeps
    // the text in place although the rate is 0.
    QTest::newRow("sent, no viewer now") << qint64(5000) << qint64(0) << "0 KB/S (4 KB sent)";
    QTest::newRow("a few bytes") << qint64(3) << qint64(0) << "0 KB/S (3 bytes sent)";
}

// The HTTP column: what HTTP sends of the movie now, and has sent in all.
void TestTableModel::httpCell()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    TableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.synchronise({hashOf('a')});
    TransferStatus record = Transfers::statusOf(hashOf('a'), QStringLiteral("/media/film.mkv"), lt::torrent_status());
    // libtorrent's status knows nothing of HTTP, so these two figures are set on the finished
    // record.
    record.httpBytes = bytes;
    record.httpRate = rate;
    model.updateRow(record);
    QCOMPARE(model.headerData(TableModel::Http, Qt::Horizontal).toString(), QStringLiteral("HTTP"));
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(model.index(0, TableModel::Http).data().toString(), text);
}

void TestTableModel::updateRowAnnouncesOnlyChangedRows()
{
    TableModel model;
    model.synchronise(hashesOf("abc"));
    // Attached after synchronise, so only signals from the updates are counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    lt::torrent_status torrent;
    torrent.num_peers = 1;
    const TransferStatus record = Transfers::statusOf(hashOf('b'), QStringLiteral("b.mkv"), torrent);

    model.updateRow(record);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
    // The range runs from column 0 to Http, so one signal covers the row instead of one per cell.
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, TableModel::Http));

    model.updateRow(record); // nothing new: no repaint
    QCOMPARE(changed.size(), 1);
}

void TestTableModel::updateRowOfAnUnknownTorrentChangesNothing()
{
    TableModel model;
    model.synchronise(hashesOf("a"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.updateRow(Transfers::statusOf(hashOf('z'), QStringLiteral("z.mkv"), lt::torrent_status()));
    QCOMPARE(changed.size(), 0);
    // Row 0 must still be empty: a failed lookup may not fall back to writing some other torrent's
    // row.
    QCOMPARE(model.index(0, 0).data().toString(), QString());
}

void TestTableModel::updateRowsAnnouncesOneRangeOfTheChangedRows()
{
    TableModel model;
    QAbstractItemModelTester tester(&model);
    model.synchronise(hashesOf("abcde"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    lt::torrent_status torrent;
    torrent.upload_payload_rate = 2048;
    // b and d change, a is as it was (an appended row is empty), z has no row.
    TransferStatus unchanged;
    unchanged.hash = hashOf('a');
    // d (row 3) comes before b (row 1), so the range must be built from the lowest and highest
    // changed rows, not from the first and last records.
    const std::vector<TransferStatus> records{
        Transfers::statusOf(hashOf('d'), QStringLiteral("d.mkv"), torrent),
        unchanged,
        Transfers::statusOf(hashOf('z'), QStringLiteral("z.mkv"), torrent),
        Transfers::statusOf(hashOf('b'), QStringLiteral("b.mkv"), torrent),
    };
    model.updateRows(records);
    // One signal spans rows 1 to 3. It takes in c at row 2, which did not change, and leaves out
    // row 0, whose record brought nothing new.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(3, TableModel::Http));
    QCOMPARE(model.index(1, TableModel::Name).data().toString(), QStringLiteral("b.mkv"));
    QCOMPARE(model.index(3, TableModel::UpSpeed).data().toString(), model.index(1, TableModel::UpSpeed).data().toString());
    // Lying inside the announced range does not touch c's contents.
    QCOMPARE(model.index(2, TableModel::Name).data().toString(), QString());
    QCOMPARE(model.rowCount(), 5);

    model.updateRows(records); // nothing new: no repaint
    QCOMPARE(changed.size(), 1);
}

void TestTableModel::progressValueOfTheCellText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("fraction cut off") << "42.9" << 42;
    QTest::newRow("whole") << "100" << 100;
    // Values below zero are raised to 0, the same result as for text that is no number.
    QTest::newRow("negative") << "-3.0" << 0;
    QTest::newRow("unreadable") << "abc" << 0;
}

void TestTableModel::progressValueOfTheCellText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(TransferListDelegate::progressValue(text), value);
}

// The bar fills the cell in proportion: a full bar leaves no more background than an empty one.
void TestTableModel::progressBarIsPainted()
{
    TableModel model;
    model.synchronise(hashesOf("ab"));
    lt::torrent_status half;
    // This must not be 0: a torrent with nothing wanted reads 100, and the row meant to be empty
    // would be painted full.
    half.total_wanted = 1000;
    half.total_wanted_done = 0;
    model.updateRow(Transfers::statusOf(hashOf('a'), QString(), half));
    half.total_wanted_done = 1000;
    model.updateRow(Transfers::statusOf(hashOf('b'), QString(), half));

    TransferListDelegate delegate;
    // Paints one progress cell straight into an image, with no view involved. Size and style
    // option are the same on each call, so only the row's progress can make two images differ.
    const auto paint = [&](int row) {
        QImage image(200, 20, QImage::Format_ARGB32);
        // A new QImage has undefined pixels; without the fill, two images could differ by chance.
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        delegate.paint(&painter, option, model.index(row, TableModel::Progress));
        return image;
    };
    const QImage empty = paint(0);
    const QImage full = paint(1);
    QVERIFY(empty != full);
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)).height(), 20);
}

QTEST_MAIN(TestTableModel)
#include "tst_tablemodel.moc"
