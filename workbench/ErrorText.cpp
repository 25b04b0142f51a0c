/*
 * Rethrows the exception being handled so that its type picks the text.
 */
#include "ErrorText.h"

#include "Exception.h"

#include <exception>
#include <new>

QString CurrentErrorText()
{
    try {
        // Outside a handler this calls std::terminate, which no catch below can stop.
        throw;
    } catch (const Exception& error) {
        return QString::fromStdString(error.Message());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory.");
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}
