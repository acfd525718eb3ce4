// Holds the page's locale and stores it on every change; `useT` gives the lookup in the current locale.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import type { Locale } from "./dictionary";
import { lookup, parseLocale } from "./lookup";
import { readKey, storage_keys, writeKey } from "../storage";

type LocaleContext = {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  toggleLocale: () => void;
  t: (key: string, fallback?: string) => string;
};

const Context = createContext<LocaleContext>({
  locale: "zh",
  setLocale: () => {},
  toggleLocale: () => {},
  t: (key, fallback) => lookup("zh", key, fallback),
});

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [locale, setLocale] = useState<Locale>(() => parseLocale(readKey(storage_keys.locale)));
  useEffect(() => {
    writeKey(storage_keys.locale, locale);
  }, [locale]);
  const toggleLocale = useCallback(() => setLocale((current) => (current === "zh" ? "en" : "zh")), []);
  const t = useCallback((key: string, fallback?: string) => lookup(locale, key, fallback), [locale]);
  const value = useMemo(() => ({ locale, setLocale, toggleLocale, t }), [locale, toggleLocale, t]);
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export const useLocale = () => useContext(Context);
export const useT = () => useContext(Context).t;
