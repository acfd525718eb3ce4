// The locale lookup: the key's text in the locale, else the fallback, else the key itself.
import { dictionary, type Locale } from "./dictionary";

export function lookup(locale: Locale, key: string, fallback?: string): string {
  return dictionary[key]?.[locale] ?? fallback ?? key;
}

// The stored locale when it is one the page knows; Chinese otherwise.
export const parseLocale = (stored: string | null): Locale => (stored === "en" ? "en" : "zh");
