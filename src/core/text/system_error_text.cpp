/*
 * Turns an error number into the text a user reads. The int overload looks the number up in a
 * switch of Chinese texts and asks the C library for the numbers not in it; the std::error_code
 * overload decides by category whether to go that way or keep the error's own message.
 */
#include "core/text/system_error_text.h"

#include <cerrno>
#include <string.h>

namespace orvane {

namespace {

const char* chinese_text(int errno_value)
{
    switch (errno_value) {
    case ENOENT: return "没有那个文件或目录";
    case EACCES:
    case EPERM: return "权限不足";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出磁盘配额";
    case EROFS: return "文件系统只读";
    case EEXIST: return "文件已存在";
    case ENOTDIR: return "不是目录";
    case EISDIR: return "是一个目录";
    case ENOTEMPTY: return "目录不为空";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case ENAMETOOLONG: return "文件名过长";
    case ELOOP: return "符号链接层数过多";
    case EBUSY: return "资源忙";
    case ETXTBSY: return "文件正被执行";
    case EXDEV: return "不能跨文件系统移动";
    case EIO: return "输入/输出错误";
    case ENOMEM: return "内存不足";
    case ECONNREFUSED: return "连接被拒绝";
    case ECONNRESET: return "连接被重置";
    case ETIMEDOUT: return "连接超时";
    case EHOSTUNREACH:
    case ENETUNREACH: return "网络不可达";
    case EPIPE: return "管道已断开";
    case EAGAIN: return "资源暂时不可用";
    case EINTR: return "操作被中断";
    case EINVAL: return "参数无效";
    case ENOEXEC: return "不是可执行文件格式";
    case E2BIG: return "参数列表过长";
    case ESRCH: return "没有那个进程";
    case EBADF: return "文件描述符无效";
    case EFBIG: return "文件过大";
    case ENXIO: return "没有那个设备或地址";
    case ENODEV: return "没有那个设备";
    case EADDRINUSE: return "地址已被占用";
    case ECANCELED: return "操作已取消";
    default: return nullptr;
    }
}

}  // namespace

std::string system_error_text(int errno_value)
{
    if (const char* text = chinese_text(errno_value))
        return text;
    char buffer[256];
    // The result may point into `buffer` or at a string the library holds; the conversion to
    // std::string copies it before `buffer` goes out of scope.
    return ::strerror_r(errno_value, buffer, sizeof buffer);   // the GNU form: returns the text
}

std::string system_error_text(const std::error_code& error)
{
    // A value is an errno only in these two categories: 1 in std::iostream_category, for example,
    // would otherwise read as EPERM.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return system_error_text(error.value());
    return error.message();
}

}  // namespace orvane
