<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ExportLinksDialog</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Choose export format</source>
        <translation>选择导出格式</translation>
    </message>
    <message>
        <source>HTTP:// Format</source>
        <translation>HTTP:// 格式</translation>
    </message>
    <message>
        <source>Magnet Format</source>
        <translation>磁力链接格式</translation>
    </message>
    <message>
        <source>ZRIM:// Format</source>
        <translation>ZRIM:// 格式</translation>
    </message>
    <message>
        <source>Export By Time Range</source>
        <translation>按时间范围导出</translation>
    </message>
    <message>
        <source>Start Time:</source>
        <translation>开始时间：</translation>
    </message>
    <message>
        <source>End Time:</source>
        <translation>结束时间：</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>FileManagerDialog</name>
    <message>
        <source>Export Links</source>
        <translation>导出链接</translation>
    </message>
    <message>
        <source>Export Http Link</source>
        <translation>导出 HTTP 链接</translation>
    </message>
    <message>
        <source>Export Magnet</source>
        <translation>导出磁力链接</translation>
    </message>
    <message>
        <source>Export ZRIM Link</source>
        <translation>导出 ZRIM 链接</translation>
    </message>
    <message>
        <source>Publiced</source>
        <translation>已发布</translation>
    </message>
    <message>
        <source>Public failed!</source>
        <translation>发布失败！</translation>
    </message>
    <message>
        <source>Links not exported: there is no desktop folder</source>
        <translation>未导出链接：没有桌面文件夹</translation>
    </message>
    <message>
        <source>Links not exported: the desktop folder %1 does not exist</source>
        <translation>未导出链接：桌面文件夹 %1 不存在</translation>
    </message>
    <message>
        <source>Links not exported: %1 cannot be written (%2)</source>
        <translation>未导出链接：无法写入 %1（%2）</translation>
    </message>
    <message>
        <source>%1 links exported to %2</source>
        <translation>已导出 %1 个链接到 %2</translation>
    </message>
</context>
<context>
    <name>FileShareWidget</name>
    <message>
        <source>Copy Link</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>HTTP Link:</source>
        <translation>HTTP 链接：</translation>
    </message>
    <message>
        <source>ZRIM Link:</source>
        <translation>ZRIM 链接：</translation>
    </message>
</context>
<context>
    <name>FileTreeModel</name>
    <message>
        <source>Public...</source>
        <translation>发布中...</translation>
    </message>
</context>
<context>
    <name>HttpService</name>
    <message>
        <source>The HTTP port %1 could not be opened: %2</source>
        <translation>无法打开 HTTP 端口 %1：%2</translation>
    </message>
    <message>
        <source>The HTTP service did not start listening within %1 s</source>
        <translation>HTTP 服务未能在 %1 秒内开始监听</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Control</source>
        <translation>控制</translation>
    </message>
    <message>
        <source>ZRIM Source Server</source>
        <translation>ZRIM 源服务器</translation>
    </message>
    <message>
        <source>Start service</source>
        <translation>启动服务</translation>
    </message>
    <message>
        <source>Stop service</source>
        <translation>停止服务</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Export Http Link</source>
        <translation>导出 HTTP 链接</translation>
    </message>
    <message>
        <source>Export Magnet</source>
        <translation>导出磁力链接</translation>
    </message>
    <message>
        <source>Export ZRIM Link</source>
        <translation>导出 ZRIM 链接</translation>
    </message>
    <message>
        <source>Delete Publiced Directory</source>
        <translation>删除已发布目录</translation>
    </message>
    <message>
        <source>Update Publiced Directory</source>
        <translation>更新已发布目录</translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>Hide Window</source>
        <translation>隐藏窗口</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>退出(&amp;X)</translation>
    </message>
    <message>
        <source>Files are being served. Viewers connected now: %1.

Closing the window ends the ZRIM Source Server, and nothing is served until it starts again.</source>
        <translation>正在提供文件。当前连接的观看者：%1。

关闭窗口将结束 ZRIM 源服务器，在它再次启动之前不再提供任何文件。</translation>
    </message>
    <message>
        <source>HTTP viewers: %1, sending %2</source>
        <translation>HTTP 观看者：%1，发送 %2</translation>
    </message>
    <message>
        <source>The ZRIM Source Server goes on serving in the tray. Click its icon to show the window; choose Exit in its menu to end the server.</source>
        <translation>ZRIM 源服务器在托盘中继续提供服务。单击其图标可显示窗口；在其菜单中选择“退出”可结束服务器。</translation>
    </message>
    <message>
        <source>Close the ZRIM Source Server?</source>
        <translation>关闭 ZRIM 源服务器？</translation>
    </message>
    <message>
        <source>About ZRIM Source Server</source>
        <translation>关于 ZRIM 源服务器</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;ZRIM Source Server&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;A source server for a peer-to-peer video-on-demand network.&lt;/p&gt;&lt;p&gt;The operator&apos;s guide is the README beside the program:&lt;br&gt;&lt;a href=&quot;%2&quot;&gt;%3&lt;/a&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;ZRIM 源服务器&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;点对点视频点播网络的源服务器。&lt;/p&gt;&lt;p&gt;操作手册是程序旁边的 README：&lt;br&gt;&lt;a href=&quot;%2&quot;&gt;%3&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>NewPublicDialog</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>New public Directory</source>
        <translation>新建发布目录</translation>
    </message>
    <message>
        <source>Public directory:</source>
        <translation>发布目录：</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>浏览...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>目录</translation>
    </message>
</context>
<context>
    <name>OnlineUserDialog</name>
    <message>
        <source>Web seed</source>
        <translation>Web 种子</translation>
    </message>
    <message>
        <source>Http seed</source>
        <translation>HTTP 种子</translation>
    </message>
    <message>
        <source>Bittorrent utp</source>
        <translation>BitTorrent uTP</translation>
    </message>
    <message>
        <source>Standard bittorrent</source>
        <translation>标准 BitTorrent</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>since %1</source>
        <translation>自 %1 起</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Server Settings</source>
        <translation>服务器设置</translation>
    </message>
    <message>
        <source>Use Domain:</source>
        <translation>使用域名：</translation>
    </message>
    <message>
        <source>Use IP Address:</source>
        <translation>使用 IP 地址：</translation>
    </message>
    <message>
        <source>TCP Port:</source>
        <translation>TCP 端口：</translation>
    </message>
    <message>
        <source>File Settings</source>
        <translation>文件设置</translation>
    </message>
    <message>
        <source>Single file upload  limit</source>
        <translation>单文件上传限制</translation>
    </message>
    <message>
        <source>KB/S (0-1024),0Without limit</source>
        <translation>KB/S (0-1024)，0 为不限制</translation>
    </message>
    <message>
        <source>Single file connections limit</source>
        <translation>单文件连接数限制</translation>
    </message>
    <message>
        <source>Count(0-255)</source>
        <translation>个数 (0-255)</translation>
    </message>
    <message>
        <source>Single file source limit</source>
        <translation>单文件源数限制</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Alert</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>IP format error</source>
        <translation>IP 格式错误</translation>
    </message>
    <message>
        <source>Domain Name format error</source>
        <translation>域名格式错误</translation>
    </message>
    <message>
        <source>Mirrors</source>
        <translation>镜像服务器</translation>
    </message>
    <message>
        <source>Web seed mirrors:</source>
        <translation>同源镜像服务器：</translation>
    </message>
    <message>
        <source>host:port, separated by commas</source>
        <translation>host:port，以逗号分隔</translation>
    </message>
    <message>
        <source>Mirror format error: %1</source>
        <translation>镜像格式错误：%1</translation>
    </message>
    <message>
        <source>This machine has no IPv4 address besides loopback: choose &quot;Use Domain:&quot; and enter the name that players reach it by.</source>
        <translation>本机除回环地址外没有 IPv4 地址：请选择“使用域名：”并输入观看者访问本机所用的名称。</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Status information</source>
        <translation>状态信息</translation>
    </message>
    <message>
        <source>Directory management</source>
        <translation>目录管理</translation>
    </message>
    <message>
        <source>New public Directory</source>
        <translation>新建发布目录</translation>
    </message>
    <message>
        <source>Public Directory List</source>
        <translation>发布目录列表</translation>
    </message>
    <message>
        <source>Export links</source>
        <translation>导出链接</translation>
    </message>
    <message>
        <source>Online management</source>
        <translation>在线管理</translation>
    </message>
    <message>
        <source>User requests files</source>
        <translation>用户请求文件</translation>
    </message>
    <message>
        <source>Downloading files</source>
        <translation>传输中的文件</translation>
    </message>
    <message>
        <source>Online users</source>
        <translation>在线用户</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Forward other sources</source>
        <translation>转发其他来源</translation>
    </message>
    <message>
        <source>Unpublished file query</source>
        <translation>未发布文件查询</translation>
    </message>
    <message>
        <source>IP rules</source>
        <translation>IP 规则</translation>
    </message>
    <message>
        <source>Trust domain management</source>
        <translation>信任域管理</translation>
    </message>
    <message>
        <source>ZRIM Source Server</source>
        <translation>ZRIM 源服务器</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>FileName</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接方式</translation>
    </message>
    <message>
        <source>Client</source>
        <translation>客户端</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Down Speed</source>
        <translation>下载速度</translation>
    </message>
    <message>
        <source>Up Speed</source>
        <translation>上传速度</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>已下载</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>已上传</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Public Time</source>
        <translation>发布时间</translation>
    </message>
    <message>
        <source>Hash Number</source>
        <translation>哈希值</translation>
    </message>
    <message>
        <source>Directory</source>
        <translation>目录</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 KB/S</source>
        <translation>%1 KB/S</translation>
    </message>
    <message>
        <source>%1 MB/S</source>
        <translation>%1 MB/S</translation>
    </message>
</context>
<context>
    <name>StatusInfoDialog</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Server info</source>
        <translation>服务器信息</translation>
    </message>
    <message>
        <source>Total upload:</source>
        <translation>总上传：</translation>
    </message>
    <message>
        <source>0 bytes</source>
        <translation>0 字节</translation>
    </message>
    <message>
        <source>Total download:</source>
        <translation>总下载：</translation>
    </message>
    <message>
        <source>Upload Rate:</source>
        <translation>上传速率：</translation>
    </message>
    <message>
        <source>0 KB/S</source>
        <translation>0 KB/S</translation>
    </message>
    <message>
        <source>Download Rate:</source>
        <translation>下载速率：</translation>
    </message>
    <message>
        <source>Time actived:</source>
        <translation>运行时间：</translation>
    </message>
    <message>
        <source>Server file info</source>
        <translation>服务器文件信息</translation>
    </message>
    <message>
        <source>Single file connections limit:</source>
        <translation>单文件连接数限制：</translation>
    </message>
    <message>
        <source>Single file source limit:</source>
        <translation>单文件源数限制：</translation>
    </message>
    <message>
        <source>Server public info</source>
        <translation>服务器发布信息</translation>
    </message>
    <message>
        <source>Directory total publiced:</source>
        <translation>已发布目录总数：</translation>
    </message>
    <message>
        <source>File total publiced:</source>
        <translation>已发布文件总数：</translation>
    </message>
    <message>
        <source>Hide Window</source>
        <translation>隐藏窗口</translation>
    </message>
    <message>
        <source>%1 pcs</source>
        <translation>%1 个</translation>
    </message>
    <message>
        <source>%1 / %2 pcs</source>
        <translation>%1 / %2 个</translation>
    </message>
    <message>
        <source>%1 Days %2 Hours %3 Minutes</source>
        <translation>%1 天 %2 小时 %3 分钟</translation>
    </message>
    <message>
        <source>%1 Hours %2 Minutes</source>
        <translation>%1 小时 %2 分钟</translation>
    </message>
    <message>
        <source>%1 Minutes %2 Secs</source>
        <translation>%1 分钟 %2 秒</translation>
    </message>
    <message>
        <source>%1 Secs</source>
        <translation>%1 秒</translation>
    </message>
</context>
<context>
    <name>TableModel</name>
    <message>
        <source>Checking (q)</source>
        <translation>等待检查</translation>
    </message>
    <message>
        <source>Checking</source>
        <translation>检查中</translation>
    </message>
    <message>
        <source>Download metadata</source>
        <translation>下载元数据</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>下载中</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>Seeding</source>
        <translation>做种中</translation>
    </message>
    <message>
        <source>Allocating</source>
        <translation>分配空间</translation>
    </message>
    <message>
        <source>Checking (r)</source>
        <translation>检查续传数据</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Seeds</source>
        <translation>种子数</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>连接数</translation>
    </message>
    <message>
        <source>Down Speed</source>
        <translation>下载速度</translation>
    </message>
    <message>
        <source>Up Speed</source>
        <translation>上传速度</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>%1 (%2 sent)</source>
        <translation>%1（已发送 %2）</translation>
    </message>
</context>
</TS>
