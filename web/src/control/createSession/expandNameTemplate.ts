// Name tags of a session name: {date}, {time}, {day} and {venue}, or the same
// words after a "$"; letters of either case. Anything else stays as written.
import {
  clockFormatStore,
  formatClockTime,
  weekdayLabel,
  type ClockFormatStore,
} from '../../foundation/clock';

export interface NameTemplateContext {
  venueName?: string | null;
}

// A "$" tag is greedy: "$dates" is the word "dates", not "date" and an "s".
const TAG = /\{([A-Za-z]+)\}|\$([A-Za-z]+)/g;

const pad2 = (value: number) => String(value).padStart(2, '0');

function localDate(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function expandNameTemplate(
  template: string,
  date: Date,
  context: NameTemplateContext = {},
  clock: ClockFormatStore = clockFormatStore,
): string {
  return template.replace(TAG, (tag: string, braced?: string, dollar?: string) => {
    switch ((braced ?? dollar ?? '').toLowerCase()) {
      case 'date':
        return localDate(date);
      case 'time':
        return formatClockTime(date, clock);
      case 'day':
        return weekdayLabel(date.getDay(), clock.format.locale);
      case 'venue':
        return context.venueName ? context.venueName : tag;
      default:
        return tag;
    }
  });
}
