// A library by the PostgreSQL client library's file name that holds none of the functions the
// server engine calls: what a program finds when the installed client library is too old or
// is not the real one.

extern "C" __attribute__((visibility("default"))) int PQlibVersion()
{
    return 130000;
}
