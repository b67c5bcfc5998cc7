<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Dashboard</name>
    <message>
        <source>%1–%2 of %3</source>
        <translation>第 %1–%2 个，共 %3 个</translation>
    </message>
    <message>
        <source>API token:</source>
        <translation>API 令牌：</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>全部文件</translation>
    </message>
    <message>
        <source>All public directories</source>
        <translation>全部发布目录</translation>
    </message>
    <message>
        <source>BitTorrent peers</source>
        <translation>BitTorrent 节点</translation>
    </message>
    <message>
        <source>BitTorrent port:</source>
        <translation>BitTorrent 端口：</translation>
    </message>
    <message>
        <source>Connected peers:</source>
        <translation>已连接节点：</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>正在连接…</translation>
    </message>
    <message>
        <source>Copied: %1</source>
        <translation>已复制：%1</translation>
    </message>
    <message>
        <source>Copy links</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>First page</source>
        <translation>第一页</translation>
    </message>
    <message>
        <source>HTTP service:</source>
        <translation>HTTP 服务：</translation>
    </message>
    <message>
        <source>HTTP viewers</source>
        <translation>HTTP 观看者</translation>
    </message>
    <message>
        <source>HTTP viewers:</source>
        <translation>HTTP 观看者：</translation>
    </message>
    <message>
        <source>Hashing failed:</source>
        <translation>哈希计算失败：</translation>
    </message>
    <message>
        <source>Last page</source>
        <translation>最后一页</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>实时</translation>
    </message>
    <message>
        <source>Magnet</source>
        <translation>磁力</translation>
    </message>
    <message>
        <source>Magnet Link:</source>
        <translation>磁力链接：</translation>
    </message>
    <message>
        <source>Make a token on the server with:</source>
        <translation>在服务器上生成令牌：</translation>
    </message>
    <message>
        <source>Media files</source>
        <translation>媒体文件</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>下一页</translation>
    </message>
    <message>
        <source>No public directory yet.</source>
        <translation>还没有发布目录。</translation>
    </message>
    <message>
        <source>Nothing to show now.</source>
        <translation>暂无内容。</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Really delete?</source>
        <translation>确定删除？</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>正在重新连接…</translation>
    </message>
    <message>
        <source>Services</source>
        <translation>服务</translation>
    </message>
    <message>
        <source>Serving on port %1</source>
        <translation>正在端口 %1 上服务</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>Since</source>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>The browser did not copy the link.</source>
        <translation>浏览器未能复制链接。</translation>
    </message>
    <message>
        <source>The options are applied.</source>
        <translation>选项已应用。</translation>
    </message>
    <message>
        <source>The server cannot be reached: %1</source>
        <translation>无法连接服务器：%1</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>版本：</translation>
    </message>
    <message>
        <source>Waiting to be hashed:</source>
        <translation>等待哈希计算：</translation>
    </message>
    <message>
        <source>Wrong token</source>
        <translation>令牌错误</translation>
    </message>
</context>
</TS>
