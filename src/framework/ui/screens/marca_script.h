#pragma once
// The tag that marks a method scripts may call through ExecutarMetodo;
// moc stores it with the method (QMetaMethod::tag), the compiler sees
// nothing. Put it before Q_INVOKABLE or in a slots section.
#ifndef Q_MOC_RUN
#define VYN_SCRIPT
#endif
inline constexpr const char kMarcaScript[] = "VYN_SCRIPT";
