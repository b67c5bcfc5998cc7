#include "publish/OrderedPreparer.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// The helper that reads a load's files ahead of the GUI thread: every item is prepared once,
// whichever thread gets to it, and is complete when it is taken.
class TestOrderedPreparer : public QObject
{
    Q_OBJECT

private slots:
    void everyItemPreparedOnceAndCompleteWhenTaken_data();
    void everyItemPreparedOnceAndCompleteWhenTaken();
    void staysWithinItsLeadOfTheTaker();
    void destroyedBeforeEverythingIsTaken();
};

void TestOrderedPreparer::everyItemPreparedOnceAndCompleteWhenTaken_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ahead");
    QTest::addColumn<int>("prepareMicroseconds");
    QTest::addColumn<int>("takeMicroseconds");
    QTest::newRow("nothing") << 0 << 8 << 0 << 0;
    QTest::newRow("helper ahead") << 300 << 16 << 0 << 200;
    // A slow helper: the taker prepares most items itself.
    QTest::newRow("taker ahead") << 300 << 16 << 500 << 0;
    QTest::newRow("lead of one") << 100 << 1 << 50 << 50;
}

void TestOrderedPreparer::everyItemPreparedOnceAndCompleteWhenTaken()
{
    QFETCH(int, count);
    QFETCH(int, ahead);
    QFETCH(int, prepareMicroseconds);
    QFETCH(int, takeMicroseconds);
    std::vector<std::atomic<int>> calls(std::size_t(count + 1));
    // Written by whichever thread prepares the item, read only by the taker.
    std::vector<std::vector<int>> results(std::size_t(count + 1));
    const std::thread::id taker = std::this_thread::get_id();
    {
        OrderedPreparer preparer(count, ahead, [&](int item) {
            ++calls[std::size_t(item)];
            if (std::this_thread::get_id() != taker)
                std::this_thread::sleep_for(std::chrono::microseconds(prepareMicroseconds));
            results[std::size_t(item)] = std::vector<int>(64, item);
        });
        for (int item = 0; item < count; ++item) {
            preparer.take(item);
            QCOMPARE(results[std::size_t(item)], std::vector<int>(64, item));
            std::this_thread::sleep_for(std::chrono::microseconds(takeMicroseconds));
        }
    }
    for (int item = 0; item < count; ++item)
        QCOMPARE(calls[std::size_t(item)].load(), 1);
    QCOMPARE(calls[std::size_t(count)].load(), 0);
}

void TestOrderedPreparer::staysWithinItsLeadOfTheTaker()
{
    std::atomic<int> highest = -1;
    OrderedPreparer preparer(1000, 10, [&](int item) { highest = std::max(highest.load(), item); });
    preparer.take(0);
    // The helper may prepare items 0 ... 9 and no further until the taker asks for more.
    QTRY_COMPARE_WITH_TIMEOUT(highest.load(), 9, 10000);
    QTest::qWait(50);
    QCOMPARE(highest.load(), 9);
    preparer.take(5);
    QTRY_COMPARE_WITH_TIMEOUT(highest.load(), 14, 10000);
}

void TestOrderedPreparer::destroyedBeforeEverythingIsTaken()
{
    std::atomic<int> prepared = 0;
    {
        OrderedPreparer preparer(100000, 100000, [&](int) {
            ++prepared;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        preparer.take(0);
    }
    // The helper stopped soon after the destruction began, long before the end.
    const int atEnd = prepared;
    QVERIFY(atEnd < 100000);
    QTest::qWait(20);
    QCOMPARE(prepared.load(), atEnd);
}

QTEST_GUILESS_MAIN(TestOrderedPreparer)
#include "tst_orderedpreparer.moc"
