// The product's mark, drawn so that it needs no file.
export function Logo({ size = 56, glow = false }: { size?: number; glow?: boolean }) {
  return (
    <svg className={glow ? "logo logo-glow" : "logo"} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id="logo-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#8b7bff" />
          <stop offset="1" stopColor="#3fc9ff" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="60" height="60" rx="16" fill="#14141c" stroke="url(#logo-grad)" strokeWidth="2" />
      <circle cx="32" cy="32" r="15" fill="none" stroke="url(#logo-grad)" strokeWidth="5" />
      <circle cx="32" cy="32" r="5" fill="url(#logo-grad)" />
    </svg>
  );
}
