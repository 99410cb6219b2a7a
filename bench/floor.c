/* The floor: only the work that writing the unit cannot avoid. It reads the
   clock and the locale's time format, then opens, writes and closes the file.
   In the benchmark's locales the time format is "%H:%M:%S": its third
   character is the separator. */
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setlocale(LC_ALL, "");
  const char* time_format = nl_langinfo(T_FMT);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char unit[256];
  int length = snprintf(unit, sizeof unit,
                        "\xEF\xBB\xBFunit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n"
                        "  BUILD_DT = '%04d-%02d-%02d %02d%c%02d%c%02d';\r\n\r\n"
                        "implementation\r\n\r\nend.\r\n",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        time_format[2], local.tm_min, time_format[2], local.tm_sec);
  int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0 || write(file, unit, (size_t)length) != length) return 1;
  return close(file) != 0;
}
