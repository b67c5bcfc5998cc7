<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>ZRIM Source Server</source>
        <translation>ZRIM 源服务器</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message><source>%1 TB</source><translation>%1 TB</translation></message>
    <message><source>%1 GB</source><translation>%1 GB</translation></message>
    <message><source>%1 MB</source><translation>%1 MB</translation></message>
    <message><source>%1 KB</source><translation>%1 KB</translation></message>
    <message><source>%1 bytes</source><translation>%1 字节</translation></message>
    <message><source>%1 KB/S</source><translation>%1 KB/S</translation></message>
    <message><source>%1 MB/S</source><translation>%1 MB/S</translation></message>
</context>
<context>
    <name>StatusInfoDialog</name>
    <message><source>%1 Days %2 Hours %3 Minutes</source><translation>%1 天 %2 小时 %3 分钟</translation></message>
    <message><source>%1 Hours %2 Minutes</source><translation>%1 小时 %2 分钟</translation></message>
    <message><source>%1 Minutes %2 Secs</source><translation>%1 分钟 %2 秒</translation></message>
    <message><source>%1 Secs</source><translation>%1 秒</translation></message>
</context>
</TS>
