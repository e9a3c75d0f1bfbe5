import { classNames } from './classNames';

/** Stroked icons drawn in a 24 × 24 box, one path per entry. */
export const iconPaths = {
  sessions: ['M12 3 2 8l10 5 10-5-10-5', 'm2 16 10 5 10-5', 'm2 12 10 5 10-5'],
  schedules: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z', 'M12 7v5l3 2'],
  reports: ['M3 21h18', 'M7 21V11', 'M12 21V4', 'M17 21v-6'],
  settings: [
    'M20 7h-9',
    'M14 17H5',
    'M17 20a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z',
    'M7 10a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z',
  ],
  bell: ['M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9', 'M10.3 21a1.94 1.94 0 0 0 3.4 0'],
  plus: ['M12 5v14', 'M5 12h14'],
  close: ['M18 6 6 18', 'm6 6 12 12'],
  minimize: ['M5 12h14'],
  maximize: ['M5 5h14v14H5z'],
  restore: ['M9 9h10v10H9z', 'M15 9V5H5v10h4'],
  chevronDown: ['m6 9 6 6 6-6'],
  mic: ['M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3Z', 'M19 10v2a7 7 0 0 1-14 0v-2', 'M12 19v3'],
  eye: ['M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7-10-7-10-7Z', 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z'],
  eyeOff: [
    'M3 3l18 18',
    'M10.6 10.6a2 2 0 0 0 2.8 2.8',
    'M9.9 5.1A10.9 10.9 0 0 1 12 5c6.4 0 10 7 10 7a18.5 18.5 0 0 1-2.2 3.2',
    'M6.6 6.6C4.1 8.3 2 12 2 12s3.6 7 10 7a10.4 10.4 0 0 0 4.2-.9',
  ],
  warning: [
    'm10.3 3.9-8.1 14A2 2 0 0 0 3.9 21h16.2a2 2 0 0 0 1.7-3.1l-8.1-14a2 2 0 0 0-3.4 0Z',
    'M12 9v4',
    'M12 17h.01',
  ],
  check: ['M20 6 9 17l-5-5'],
  globe: [
    'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z',
    'M3 12h18',
    'M12 3a15 15 0 0 1 0 18',
    'M12 3a15 15 0 0 0 0 18',
  ],
  venue: ['M3 21h18', 'M6 21V5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v16', 'M10 8h4', 'M10 12h4', 'M10 16h4'],
  info: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18Z', 'M12 16v-4', 'M12 8h.01'],
  users: [
    'M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2',
    'M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8Z',
    'M22 21v-2a4 4 0 0 0-3-3.87',
    'M16 3.13a4 4 0 0 1 0 7.75',
  ],
  signOut: ['M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4', 'm16 17 5-5-5-5', 'M21 12H9'],
  link: [
    'M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7',
    'M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7',
  ],
  vezoror: ['M3 5h18v14H3z', 'M3 15h18', 'M7 19v2', 'M17 19v2'],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof iconPaths;

export interface IconProps {
  name: IconName;
  title?: string;
  mirrorInRtl?: boolean;
  className?: string;
}

export function Icon({ name, title, mirrorInRtl = false, className }: IconProps) {
  const labelled = title !== undefined && title !== '';
  return (
    <svg
      className={classNames('icon', 'icon--stroke', mirrorInRtl && 'icon--mirror', className)}
      viewBox="0 0 24 24"
      focusable="false"
      xmlns="http://www.w3.org/2000/svg"
      {...(labelled ? { role: 'img', 'aria-label': title } : { 'aria-hidden': true })}
    >
      {iconPaths[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
