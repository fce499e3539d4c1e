<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>程序管理</translation>
    </message>
    <message>
        <source>applications list</source>
        <translation>应用程序列表</translation>
    </message>
    <message>
        <source>operation status</source>
        <translation>操作状态</translation>
    </message>
    <message>
        <source>program manager --blacklist</source>
        <translation>程序管理 --黑名单</translation>
    </message>
    <message>
        <source>&lt; back</source>
        <translation>&lt; 返回</translation>
    </message>
    <message>
        <source>show not add list</source>
        <translation>显示已禁用列表</translation>
    </message>
    <message>
        <source>Tessavor</source>
        <translation>泰萨沃</translation>
    </message>
    <message>
        <source>about  </source>
        <translation>关于  </translation>
    </message>
    <message>
        <source>back to mainwindow</source>
        <translation>返回主窗口</translation>
    </message>
</context>
</TS>
