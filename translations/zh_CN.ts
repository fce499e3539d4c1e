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
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Tessavor</source>
        <translation>关于泰萨沃</translation>
    </message>
    <message>
        <source>Tessavor</source>
        <translation>泰萨沃</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>Desktop security suite for Linux: keeps chosen applications from being started.</source>
        <translation>Linux 桌面安全套件：阻止所选的应用程序启动。</translation>
    </message>
    <message>
        <source>Licensed under the GNU General Public License, version 2 or later (GPL-2.0-or-later).</source>
        <translation>依据 GNU 通用公共许可证第 2 版或（由您选择）任何更高版本授权（GPL-2.0-or-later）。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>Tessavor: application blocked</source>
        <translation>泰萨沃：应用程序已被阻止</translation>
    </message>
    <message>
        <source>Tessavor: %1 blocked</source>
        <translation>泰萨沃：%1 已被阻止</translation>
    </message>
    <message>
        <source>Tessavor</source>
        <translation>泰萨沃</translation>
    </message>
    <message>
        <source>The administrator has blocked this application.</source>
        <translation>管理员已禁止运行此应用程序。</translation>
    </message>
    <message>
        <source>The administrator has blocked “%1”.</source>
        <translation>管理员已禁止运行“%1”。</translation>
    </message>
    <message>
        <source>The administrator can allow it again in the Tessavor panel.</source>
        <translation>管理员可以在泰萨沃面板中重新允许它运行。</translation>
    </message>
    <message>
        <source>this application</source>
        <translation>此应用程序</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
